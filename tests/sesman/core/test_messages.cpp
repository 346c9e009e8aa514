// The message catalogue read from the fixture files in data_messages/: the
// keywords, context offsets, continuation lines and escapes as the texts
// read back; includes, "load", syntax errors and the bounds of a table.
#include <gtest/gtest.h>

#include <string>

#include "ki/sesman_ids.h"
#include "ki/sesman_files.h"
#include "ki/sesman_messages.h"
#include "sesman_fixture.h"
#include "notify_recorder.h"

namespace {

const std::string kData = VELUM_SESMAN_DATA "/data_messages";

class MessagesTest : public velum_test::SesmanTest {
 protected:
  void SetUp() override {
    SesmanTest::SetUp();
    recorder.Install();
    ASSERT_EQ(kv_sn_file_context_modify_path(0, kData.c_str(), 1, nullptr), 0u);
  }
  std::string Text(uintptr_t catalogue, KtNat32 id) {
    char out[KV_SN_MESSAGE_BYTES];
    KtStatus s = kv_sn_message_lookup(catalogue, id, out, sizeof out);
    return s == 0 ? std::string(out) : "status " + std::to_string(s);
  }
  KtMessageCatalogue *Load(const char *name, KtNat32 flags, KtStatus expected, KtInt32 a = 9, KtInt32 b = 11,
                           KtInt32 c = 12) {
    KtMessageCatalogue *cat = kv_sn_messages_create(a, b, c, name, flags);
    EXPECT_NE(cat, nullptr);
    if (cat) {
      EXPECT_EQ(kv_sn_messages_load(cat, "."), expected) << name;
    }
    return cat;
  }
  velum_test::NotifyRecorder recorder;
};

TEST_F(MessagesTest, FixtureCatalogueReadsBackAsWritten) {
  KtMessageCatalogue *c = Load("main.msg", KV_SN_CATALOGUE_LOCALE, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->flags & (KV_SN_CATALOGUE_LOADED | KV_SN_CATALOGUE_FAILED), KV_SN_CATALOGUE_LOADED);
  EXPECT_EQ(c->encoding, KV_SN_CATALOGUE_UTF8);
  EXPECT_EQ(c->file_count, 3u);  // main, inc, lang/main; the optional missing file is silent
  struct Case {
    KtNat32 id;
    const char *text;
  } cases[] = {
      {10, "plain text\n"},
      {20, "first\nsecond\n"},                   // kept line ends: no blank after them
      {30, "first second"},                      // nonewline: joined with a blank
      {40, "firstsecond"},                       // nonewline and nospace
      {50, "tab\there"},                         // \t and \c
      {60, "q\" s' ? b\\ e\a\n"},                // the quote, "?", backslash and bell escapes
      {KV_SN_MESSAGE_NAMES + 1000, "named\n"},   // context names
      {105, "offset five\n"},                    // a decimal offset
      {KV_SN_MESSAGE_USER + 12, "user twelve\n"},  // set in the included file
      {70, "from the other folder\n"},           // load lang
  };
  for (const Case &k : cases) EXPECT_EQ(Text(KV_SN_CATALOGUE_MAIN, k.id), k.text) << k.id;
  EXPECT_EQ(Text(KV_SN_CATALOGUE_MAIN, 11), "status " + std::to_string(KI_STATUS_BAD_ARGUMENT));  // nor a standard one
  EXPECT_EQ(Text(KV_SN_CATALOGUE_MAIN, 56), "Failed to load message file \"%s\"\n");     // standard fallback
  EXPECT_EQ(Text(KV_SN_CATALOGUE_NONE, 10), "status 2");
  EXPECT_EQ(recorder.Messages(KI_NOTIFY_INFORMATION), std::vector<KtNat32>{KV_SN_MSG_LOADED});
  EXPECT_TRUE(recorder.Messages(KI_NOTIFY_CHOOSE_FILE).empty());
}

TEST_F(MessagesTest, SyntaxErrorFailsTheLoad) {
  KtMessageCatalogue *c = Load("bad.msg", KV_SN_CATALOGUE_LOCALE, KI_STATUS_BAD_ARGUMENT);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->flags & KV_SN_CATALOGUE_FAILED);
  ASSERT_EQ(recorder.Messages(KI_NOTIFY_ERROR), (std::vector<KtNat32>{KV_SN_MSG_SYNTAX, KV_SN_MSG_LOAD_FAILED}));
  EXPECT_EQ(recorder.seen[0].text, "Message file syntax error at \"bad.msg:2\":\n   \"7a\"\n");
  EXPECT_EQ(Text(KV_SN_CATALOGUE_MAIN, 1), "Open messages file");  // a failed catalogue answers no ids
}

TEST_F(MessagesTest, MissingIncludeAsksAndAnOnDemandTableEndsAt8191) {
  Load("absent.msg", KV_SN_CATALOGUE_LOCALE, KI_STATUS_FAIL);
  EXPECT_EQ(recorder.Messages(KI_NOTIFY_CHOOSE_FILE), std::vector<KtNat32>{KV_SN_MSG_OPEN_MESSAGES});
  recorder.seen.clear();
  Load("wide.msg", KV_SN_CATALOGUE_LOCALE, KI_STATUS_NO_MEMORY, -1, -1, -1);
  EXPECT_EQ(recorder.Messages(KI_NOTIFY_ERROR), std::vector<KtNat32>{KV_SN_MSG_LOAD_FAILED});
  EXPECT_EQ(kv_sn_messages_create(20, 10, 3, "too wide", 0), nullptr);  // a + b + c above 32
}

TEST_F(MessagesTest, NamedCatalogueIsMadeOnFirstLookup) {
  ASSERT_EQ(kv_sn_messages_find("named.msg"), nullptr);
  // the bare name is tried first and found through context 0
  EXPECT_EQ(Text(reinterpret_cast<uintptr_t>("named.msg"), 3), "named three\n");
  EXPECT_NE(kv_sn_messages_find("named.msg"), nullptr);
}

}  // namespace
