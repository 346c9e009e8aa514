// The notification path: texts formatted from the fixture catalogue (and a
// format that would write through an argument refused), the handler chain,
// the class word's bits, the reply rules, and the default handler reading
// its answers from standard input, /dev/null included.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "ki/control.h"
#include "ki/notify.h"
#include "ki/sesman_ids.h"
#include "ki/session.h"
#include "ki/sesman_files.h"
#include "ki/sesman_messages.h"
#include "notify_recorder.h"
#include "sesman_fixture.h"

namespace {

const std::string kNotifyData = VELUM_SESMAN_DATA "/data_messages";

class NotifyTest : public velum_test::SesmanTest {
 protected:
  void SetUp() override {
    SesmanTest::SetUp();
    ASSERT_EQ(kv_sn_file_context_modify_path(0, kNotifyData.c_str(), 1, nullptr), 0u);
    KtMessageCatalogue *c = kv_sn_messages_create(9, 11, 12, "main.msg", KV_SN_CATALOGUE_LOCALE);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(kv_sn_messages_load(c, "."), 0u);
    recorder.Install();
  }
  void TearDown() override {
    std::freopen("/dev/null", "r", stdin);
    SesmanTest::TearDown();
  }
  // Standard input from a file holding text.
  void Input(const std::string &text) {
    // per process: other runs of the suite share the temporary folder
    std::string path = ::testing::TempDir() + "notify_input_" + std::to_string(::getpid()) + ".txt";
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
    std::remove(path.c_str());  // the open stream keeps the text
  }
  void UseDefaultHandler() { ASSERT_EQ(kv_sn_notify_set_handler(nullptr, nullptr), 0u); }
  velum_test::NotifyRecorder recorder;
};

TEST_F(NotifyTest, TextsComeFromTheCatalogueAndUnknownIdsFromMessageZero) {
  EXPECT_EQ(KiSessionNotify(nullptr, KI_NOTIFY_INFORMATION, 10, nullptr), KI_NOTIFY_NO_ANSWER);
  EXPECT_EQ(KiSessionNotify(nullptr, KI_NOTIFY_WARNING, 54321, nullptr), KI_NOTIFY_NO_ANSWER);
  ASSERT_EQ(recorder.seen.size(), 2u);
  EXPECT_EQ(recorder.seen[0].text, "plain text\n");
  EXPECT_EQ(recorder.seen[1].text, "Warning: Unknown message id: 54321\n");
  EXPECT_EQ(recorder.seen[1].message, 54321u);
}

TEST_F(NotifyTest, FormatWritingThroughAnArgumentIsShownUnformatted) {
  int count = 7;
  KiSessionNotify(nullptr, KI_NOTIFY_INFORMATION, 80, nullptr, &count, 5);
  ASSERT_EQ(recorder.seen.size(), 1u);
  EXPECT_EQ(recorder.seen[0].text, "counted %n of %d\n");
  EXPECT_EQ(count, 7);
}

TEST_F(NotifyTest, HandlerChainAndClassWord) {
  EXPECT_EQ(kv_sn_notify_get_handler(nullptr), &velum_test::NotifyRecorder::Handle);
  // the top byte is cleared for the handler; bit 0x2000000 keeps the handler out
  KiSessionNotify(nullptr, 0xFD000000u | KI_NOTIFY_ERROR, 10, nullptr);
  EXPECT_EQ(KiSessionNotify(nullptr, KI_NOTIFY_NO_HANDLER | KI_NOTIFY_YES_NO, 10, nullptr), KI_NOTIFY_NOTED);
  ASSERT_EQ(recorder.seen.size(), 1u);
  EXPECT_EQ(recorder.seen[0].notification_class, KI_NOTIFY_ERROR);
  // the control answers and sets the global handler; null puts the default back
  KtData cell{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SESMAN_NOTIFY_HANDLER, &cell), 0u);
  EXPECT_EQ(cell.type, KtNat32{KI_TYPE_FUNC});
  EXPECT_EQ(reinterpret_cast<void *>(cell.value.func), reinterpret_cast<void *>(&velum_test::NotifyRecorder::Handle));
  cell.value.func = nullptr;
  ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_NOTIFY_HANDLER, &cell), 0u);
  EXPECT_EQ(kv_sn_notify_get_handler(nullptr), &sn_notify_default_handler);
  // a session's own cell holds any handler, null included
  KtNotifyData data;
  ASSERT_EQ(kv_sn_notify_data_initialise(&data), 0u);
  EXPECT_EQ(data.handler, nullptr);
  EXPECT_EQ(data.text, data.text_again);
  EXPECT_EQ(kv_sn_notify_set_handler(&data.handler, &velum_test::NotifyRecorder::Handle), 0u);
  EXPECT_EQ(kv_sn_notify_get_handler(&data.handler), &velum_test::NotifyRecorder::Handle);
  EXPECT_EQ(kv_sn_notify_get_handler(nullptr), &sn_notify_default_handler);
  EXPECT_EQ(kv_sn_notify_data_terminate(&data), 0u);
  EXPECT_EQ(data.text, nullptr);
}

TEST_F(NotifyTest, FileRepliesMustHoldAName) {
  struct Case {
    KtNat32 notification_class, answer;
    const char *reply;
    KtNat32 expected;
  } cases[] = {
      {KI_NOTIFY_CHOOSE_FILE, KI_NOTIFY_REPLIED, "", KI_NOTIFY_NO_ANSWER},
      {KI_NOTIFY_ENTER_FILE_NAME, KI_NOTIFY_REPLIED, "", KI_NOTIFY_NO_ANSWER},
      {KI_NOTIFY_CHOOSE_FILE, KI_NOTIFY_REPLIED, "a.txt", KI_NOTIFY_REPLIED},
      {KI_NOTIFY_ENTER_TEXT, KI_NOTIFY_REPLIED, "", KI_NOTIFY_REPLIED},  // an empty text is a text
      {KI_NOTIFY_CHOOSE_FILE, KI_NOTIFY_CANCEL, "", KI_NOTIFY_CANCEL},
  };
  for (const Case &k : cases) {
    recorder.answers = {k.answer};
    recorder.reply = k.reply;
    KtData reply{};
    reply.type = KI_TYPE_NAT32;  // the dispatcher empties it before the handler runs
    EXPECT_EQ(KiSessionNotify(nullptr, k.notification_class, 10, &reply), k.expected) << k.notification_class;
    if (k.answer != KI_NOTIFY_REPLIED) {
      EXPECT_EQ(reply.type, KtNat32{KI_TYPE_NULL});
    }
  }
  // a file question without a reply record gets no answer either
  recorder.answers = {KI_NOTIFY_REPLIED};
  EXPECT_EQ(KiSessionNotify(nullptr, KI_NOTIFY_CHOOSE_FILE, 10, nullptr), KI_NOTIFY_NO_ANSWER);
}

TEST_F(NotifyTest, DefaultHandlerAnswersFromStandardInput) {
  UseDefaultHandler();
  struct Case {
    const char *input;
    KtNat32 notification_class;
    KtNat32 answer;
    const char *reply;  // the string reply, or null
  } cases[] = {
      {"y\n", KI_NOTIFY_YES_NO, KI_NOTIFY_YES, nullptr},
      {"no\n", KI_NOTIFY_YES_NO, KI_NOTIFY_NO, nullptr},
      {"c\n", KI_NOTIFY_YES_NO, KI_NOTIFY_NO_ANSWER, nullptr},  // cancel is not a yes/no answer
      {"c\n", KI_NOTIFY_YES_NO_CANCEL, KI_NOTIFY_CANCEL, nullptr},
      {"maybe\n", KI_NOTIFY_YES_NO_CANCEL, KI_NOTIFY_NO_ANSWER, nullptr},
      {"scene.kva\r\n", KI_NOTIFY_CHOOSE_FILE, KI_NOTIFY_REPLIED, "scene.kva"},
      {"last line", KI_NOTIFY_ENTER_TEXT, KI_NOTIFY_REPLIED, "last line"},
      {"\n", KI_NOTIFY_ENTER_FILE_NAME, KI_NOTIFY_NO_ANSWER, nullptr},  // an empty name
      {"y\n", KI_NOTIFY_INTERRUPT_POLL, KI_NOTIFY_NOTED, nullptr},
      {"y\n", KI_NOTIFY_ERROR, KI_NOTIFY_NOTED, nullptr},
      {"y\n", KI_NOTIFY_PROGRESS, KI_NOTIFY_NO_ANSWER, nullptr},
      {"y\n", KI_NOTIFY_SHADER_ARGUMENTS, KI_NOTIFY_NO_ANSWER, nullptr},
      {"y\n", 40, KI_NOTIFY_NO_ANSWER, nullptr},
  };
  for (const Case &k : cases) {
    Input(k.input);
    KtData reply{};
    EXPECT_EQ(KiSessionNotify(nullptr, k.notification_class, 10, &reply), k.answer) << k.input;
    if (k.reply) {
      ASSERT_EQ(reply.type, KtNat32{KI_TYPE_STRING}) << k.input;
      EXPECT_STREQ(reply.value.str, k.reply);
    }
  }
  // points and vectors: three numbers, a missing one reads as 0
  Input("1.5 -2 3e1\n4\n");
  KtData point{}, vector{};
  EXPECT_EQ(KiSessionNotify(nullptr, KI_NOTIFY_ENTER_POINT, 10, &point), KI_NOTIFY_REPLIED);
  EXPECT_EQ(KiSessionNotify(nullptr, KI_NOTIFY_ENTER_VECTOR, 10, &vector), KI_NOTIFY_REPLIED);
  EXPECT_EQ(point.type, KtNat32{KI_TYPE_POINT});
  EXPECT_EQ(vector.type, KtNat32{KI_TYPE_VECTOR});
  EXPECT_EQ((std::vector<float>{point.value.f[0], point.value.f[1], point.value.f[2]}),
            (std::vector<float>{1.5f, -2.0f, 30.0f}));
  EXPECT_EQ((std::vector<float>{vector.value.f[0], vector.value.f[1], vector.value.f[2]}),
            (std::vector<float>{4.0f, 0.0f, 0.0f}));
}

// Events follow every tree change: the default handler notes them without
// a word, prints the other classes, and a handler of the application still
// gets each event's text.
TEST_F(NotifyTest, DefaultHandlerKeepsEventsQuiet) {
  EXPECT_EQ(KiSessionNotify(nullptr, KI_NOTIFY_EVENT, 10, nullptr), KI_NOTIFY_NO_ANSWER);
  ASSERT_EQ(recorder.seen.size(), 1u);
  EXPECT_EQ(recorder.seen[0].text, "plain text\n");
  UseDefaultHandler();
  ::testing::internal::CaptureStderr();
  KtData reply{};
  reply.type = KI_TYPE_NAT32;
  EXPECT_EQ(KiSessionNotify(nullptr, KI_NOTIFY_EVENT, 10, &reply), KI_NOTIFY_NOTED);
  EXPECT_EQ(reply.type, KtNat32{KI_TYPE_NULL});
  EXPECT_EQ(KiSessionNotify(nullptr, KI_NOTIFY_EVENT, 54321, nullptr), KI_NOTIFY_NOTED);
  EXPECT_EQ(KiSessionNotify(nullptr, KI_NOTIFY_WARNING, 10, nullptr), KI_NOTIFY_NOTED);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "plain text\n");
}

TEST_F(NotifyTest, DefaultHandlerNeverRepeatsAnEarlierReply) {
  UseDefaultHandler();
  // a line longer than the input buffer is no answer, and the next line is read afresh
  Input("keep.txt\n" + std::string(KV_SN_NOTIFY_INPUT_BYTES + 10, 'y') + "\ny\n");
  KtData reply{};
  EXPECT_EQ(KiSessionNotify(nullptr, KI_NOTIFY_CHOOSE_FILE, 10, &reply), KI_NOTIFY_REPLIED);
  EXPECT_EQ(KiSessionNotify(nullptr, KI_NOTIFY_CHOOSE_FILE, 10, &reply), KI_NOTIFY_NO_ANSWER);
  EXPECT_EQ(KiSessionNotify(nullptr, KI_NOTIFY_YES_NO, 10, &reply), KI_NOTIFY_YES);
  // then the end of the input: no answer, not the last reply
  EXPECT_EQ(KiSessionNotify(nullptr, KI_NOTIFY_ENTER_TEXT, 10, &reply), KI_NOTIFY_NO_ANSWER);
  EXPECT_EQ(reply.type, KtNat32{KI_TYPE_NULL});
}

TEST_F(NotifyTest, DefaultHandlerReadingDevNullInstallsNoPlugIn) {
  UseDefaultHandler();
  ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
  KtNat32 choices[] = {1, 1, 0, 1};
  EXPECT_EQ(KiSessionNotify(nullptr, KI_NOTIFY_PLUGIN_INSTALL, 900, nullptr, nullptr, choices, KtNat32{4}),
            KI_NOTIFY_YES);
  EXPECT_EQ((std::vector<KtNat32>(choices, choices + 4)), (std::vector<KtNat32>{0, 0, 0, 0}));
  struct Case {
    KtNat32 message, answer;
  } cases[] = {{901, KI_NOTIFY_NOTED}, {902, KI_NOTIFY_NOTED}, {950, KI_NOTIFY_UNKNOWN_PLUGIN_MESSAGE}};
  for (const Case &k : cases)
    EXPECT_EQ(KiSessionNotify(nullptr, KI_NOTIFY_PLUGIN_INSTALL, k.message, nullptr), k.answer) << k.message;
  EXPECT_EQ(KiSessionNotify(nullptr, KI_NOTIFY_YES_NO, 10, nullptr), KI_NOTIFY_NO_ANSWER);
  KtData reply{};
  EXPECT_EQ(KiSessionNotify(nullptr, KI_NOTIFY_CHOOSE_FILE, 10, &reply), KI_NOTIFY_NO_ANSWER);
}

}  // namespace
