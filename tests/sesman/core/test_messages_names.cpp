// Message-id names: their three forms made and parsed back, names resolved
// through a catalogue read from data_messages/names.msg (with the rest of
// the name, the catalogue's wording of an unknown name and the built-in
// one), and the standard names that make a built-in name and its
// translation count as one.
#include <gtest/gtest.h>

#include <string>

#include "ki/module.h"
#include "ki/sesman.h"
#include "ki/sesman_files.h"
#include "ki/sesman_messages.h"
#include "ki/sesman_strings.h"
#include "ki/status.h"
#include "notify_recorder.h"
#include "sesman_fixture.h"

namespace {

const std::string kMessageNamesData = VELUM_SESMAN_DATA "/data_messages";

class MessageNamesTest : public velum_test::SesmanTest {
 protected:
  void SetUp() override {
    SesmanTest::SetUp();
    recorder.Install();
    ASSERT_EQ(kv_sn_file_context_modify_path(0, kMessageNamesData.c_str(), 1, nullptr), 0u);
  }
  void LoadNames() {
    KtMessageCatalogue *c = kv_sn_messages_create(9, 11, 12, "names.msg", KV_SN_CATALOGUE_LOCALE);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(kv_sn_messages_load(c, "."), 0u);
    ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);  // in service: the updates run
    ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));       // the standard names take the new translations
  }
  static std::string Resolved(const char *name) {
    char out[KI_SESMAN_NAME_BUFFER];
    KtStatus s = kv_sn_name_resolve(name, out, sizeof out);
    return s ? "status " + std::to_string(s) : std::string(out);
  }
  velum_test::NotifyRecorder recorder;
};

TEST_F(MessageNamesTest, NamesAreMadeAndParsedInTheirThreeForms) {
  const uintptr_t other = reinterpret_cast<uintptr_t>("other");
  struct Case {
    uintptr_t catalogue;
    KtNat32 id;
    const char *name;
  } cases[] = {
      {KV_SN_CATALOGUE_MAIN, 42, "\x01" "42"},
      {KV_SN_CATALOGUE_MAIN, 0xDFFF, "\x01" "57343"},
      {KV_SN_CATALOGUE_MAIN, 0xE00C, "\x01u12"},
      {other, 7, "\x01" "fother\x01" "7"},
  };
  for (const Case &c : cases) {
    char name[64];
    ASSERT_EQ(kv_sn_messages_make_name(c.catalogue, c.id, name, sizeof name), 0u);
    EXPECT_STREQ(name, c.name);
    uintptr_t catalogue = 0;
    const char *rest = "unset";
    EXPECT_EQ(kv_sn_messages_get_name_id(name, &catalogue, &rest), c.id) << c.name;
    EXPECT_EQ(rest, nullptr);
    if (c.catalogue == KV_SN_CATALOGUE_MAIN) EXPECT_EQ(catalogue, KV_SN_CATALOGUE_MAIN);
    else EXPECT_STREQ(reinterpret_cast<const char *>(catalogue), "other");
  }
  char name[8];
  EXPECT_EQ(kv_sn_messages_make_name(KV_SN_CATALOGUE_NONE, 1, name, sizeof name), KI_STATUS_BAD_ARGUMENT);
  EXPECT_STREQ(kv_sn_messages_get_std_name(960), "\x01" "960");

  struct Parse {
    const char *name;
    KtNat32 id;
    const char *rest;
  } parses[] = {
      {"\x01" "42abc", 42, "abc"}, {"\x01u12 (3)", 0xE00C, " (3)"}, {"\x01" "abc", 0, nullptr},
      {"\x01" "0", 0, nullptr},    {"plain 42", 0, nullptr},        {"\x01" "fnever7", 0, nullptr},
      {"", 0, nullptr},
  };
  for (const Parse &p : parses) {
    const char *rest = nullptr;
    EXPECT_EQ(kv_sn_messages_get_name_id(p.name, nullptr, &rest), p.id) << p.name;
    if (p.rest) EXPECT_STREQ(rest, p.rest);
    else EXPECT_EQ(rest, nullptr) << p.name;
  }
  EXPECT_EQ(kv_sn_messages_get_name_id(nullptr, nullptr, nullptr), 0u);
}

TEST_F(MessageNamesTest, NamesResolveThroughTheNamesContext) {
  EXPECT_EQ(Resolved("\x01" "77"), "Unknown entity name-ID (77)");  // no catalogue yet
  LoadNames();
  struct Case {
    const char *name, *text;
  } cases[] = {
      {"\x01" "1000", "Vordefiniert"},
      {"\x01" "42 (2)", "Antwort (2)"},    // the rest of the name follows the text
      {"\x01u12", "user twelve"},          // user messages are not in the names context
      {"\x01" "77", "no name 77 here"},    // the catalogue's wording of an unknown name
      {"Plain", "Plain"},
      {nullptr, "<Null>"},
  };
  for (const Case &c : cases) EXPECT_EQ(Resolved(c.name), c.text) << (c.name ? c.name + 1 : "null");
  char small[6];
  ASSERT_EQ(kv_sn_name_resolve("\x01" "42 (2)", small, sizeof small), 0u);
  EXPECT_STREQ(small, "Antwo");
}

TEST_F(MessageNamesTest, StandardNamesEqualTheirTranslations) {
  EXPECT_EQ(kv_sn_msg_strings_are_equal("Pre-defined", "Vordefiniert"), 0);  // no translation yet
  LoadNames();
  struct Case {
    const char *a, *b;
    KtInt32 equal;
  } cases[] = {
      {"Pre-defined", "Vordefiniert", 1},   {"Vordefiniert", "Pre-defined", 1},
      {"$Colour", "Farbe", 1},              {"Pre-defined", "Farbe", 0},
      {"directory", "Verzeichnis", 1},      {"Verzeichnis", "directory", 1},
      {"Light Studios", "light-studio", 1},  // a text standing for entity type 6
      {"Light Studios", "Lichtstudios", 1},  // and that type's translation
      {"Materials", "Vordefiniert", 0},     {"Antwort", "Antwort", 0},
      {"light-studio", "Lichtstudios", 1},
  };
  for (const Case &c : cases) EXPECT_EQ(kv_sn_msg_strings_are_equal(c.a, c.b), c.equal) << c.a << " / " << c.b;
  EXPECT_EQ(kv_sn_msg_strings_are_equal(nullptr, "x"), 0);

  // Exact matching lets the comparison decide unless both are message-id names.
  EXPECT_EQ(kv_sn_entity_name_matches("Vordefiniert", "Pre-defined", KI_SESMAN_MATCH_EXACT), 1);
  EXPECT_EQ(kv_sn_entity_name_matches("\x01" "1000", "Pre-defined", KI_SESMAN_MATCH_EXACT), 1);
  EXPECT_EQ(kv_sn_entity_name_matches("Vordefiniert", "Pre-defined", 0), 0);
  EXPECT_EQ(kv_sn_entity_name_matches("\x01" "1000", "\x01" "960", KI_SESMAN_MATCH_EXACT), 0);
}

}  // namespace
