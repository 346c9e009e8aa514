// The journal around the shader database's public functions: a
// registration writes its protocol lines after "# ", KiShaderGetArgById
// writes its call line with the instance and the uid; nothing is written
// without a journal, nor by the bodies the call-backs hand out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "support/engine_fixture.h"
#include "support/shader_support.h"
#include "ki/control.h"
#include "ki/module.h"
#include "ki/shader.h"
#include "ki/system_ids.h"
#include "system/kit/cells.h"

namespace {

// The fixture hands the engine an in-memory stream, so a case can compare the journal text at
// once. SetUp opens the stream but leaves the journal alone; a case starts it with Journal(true).
class ShaderJournalTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryShaderDatabase), 0u); }
  void SetUp() override {
    EngineTest::SetUp();
    // open_memstream brings text_ and size_ up to date only on a flush or close, and the buffer
    // may move as it grows. Both are therefore read again after each flush.
    stream_ = open_memstream(&text_, &size_);
    ASSERT_NE(stream_, nullptr);
  }
  void TearDown() override {
    // The engine lets go of the stream before it is closed. The buffer is freed last: it belongs
    // to the caller, and fclose may still write to it.
    Journal(false);
    std::fclose(stream_);
    std::free(text_);
    EngineTest::TearDown();
  }
  void Journal(bool on) {
    KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, on ? stream_ : nullptr);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SYSTEM_JOURNAL_FILE, &cell), 0u);
    cell = kv_cell_word(KI_TYPE_BITFIELD, on ? 1u : 0u);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SYSTEM_JOURNAL_FLAGS, &cell), 0u);
    // Without this flush size_ would be stale, and the head lines would count as output of the
    // calls.
    std::fflush(stream_);
    mark_ = size_;  // the journal's own head lines come before
  }
  // What the calls wrote since the journal was switched.
  std::string Script() {
    // The mark stays where it is, so a second call returns the earlier text again with whatever
    // came since.
    std::fflush(stream_);
    return std::string(text_ + mark_, size_ - mark_);
  }
  FILE *stream_ = nullptr;
  char *text_ = nullptr;
  size_t size_ = 0;
  size_t mark_ = 0;
};

TEST_F(ShaderJournalTest, ARegistrationWritesItsProtocolLinesAfterAHash) {
  Journal(true);
  velum_test::Register(KI_SHADER_CLASS_COLOUR, "journalled", {0x5060300u}, {{"amount", kv_cell_float(1.0f)}});
  const std::string script = Script();
  EXPECT_TRUE(std::regex_search(script, std::regex(R"((^|\n)Z\d+ = KiShaderPrototypeCreate )"))) << script;
  EXPECT_TRUE(std::regex_search(script, std::regex(R"((^|\n)#  Z\d+ = KiShaderSetEntry )"))) << script;
  EXPECT_TRUE(std::regex_search(script, std::regex(R"((^|\n)#  Z\d+ = KiShaderPrototypeCommit )"))) << script;
  // No hash in this pattern: it matches only a commit written at the start of a line as a plain
  // call.
  EXPECT_FALSE(std::regex_search(script, std::regex(R"((^|\n)Z\d+ = KiShaderPrototypeCommit)")));  // never without
}

TEST_F(ShaderJournalTest, GetArgByIdWritesTheInstanceAndTheUid) {
  velum_test::Register(KI_SHADER_CLASS_COLOUR, "byid", {0x5060300u}, {{"amount", kv_cell_float(1.0f)}});
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "byid");
  ASSERT_NE(s, nullptr);
  // The shader is created before the journal goes on, because regex_match below must cover the
  // whole text with a single call line.
  Journal(true);
  KtData out{};
  ASSERT_EQ(KiShaderGetArgById(s, 100, &out), 0u);
  const std::string script = Script();
  EXPECT_TRUE(std::regex_match(script, std::regex(R"(Z\d+ = KiShaderGetArgById P\w+ 100 \n)"))) << "[" << script << "]";
  Journal(false);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

TEST_F(ShaderJournalTest, NothingIsWrittenWithoutAJournalNorThroughCallBacks) {
  velum_test::Register(KI_SHADER_CLASS_COLOUR, "quiet", {0x5060300u}, {{"amount", kv_cell_float(1.0f)}});
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "quiet");
  ASSERT_NE(s, nullptr);
  KtData value = kv_cell_float(0.5f);
  EXPECT_EQ(KiShaderSetArg(s, "amount", &value), 0u);
  EXPECT_EQ(Script(), "");

  using SetArg = KtStatus (*)(KtShader, const char *, const KtData *);
  auto body = reinterpret_cast<SetArg>(KiCallBackGet(KI_CALL_BACK_SHADERDB_SET_ARG));
  ASSERT_NE(body, nullptr);
  // Were both the same function, the empty script below would contradict the line the public call
  // writes at the end.
  EXPECT_NE(reinterpret_cast<void *>(body), reinterpret_cast<void *>(&KiShaderSetArg));
  Journal(true);
  value = kv_cell_float(0.25f);
  EXPECT_EQ(body(s, "amount", &value), 0u);
  EXPECT_EQ(Script(), "");
  // The silent body did its work: the argument went from 0.5 to 0.25.
  EXPECT_FLOAT_EQ(velum_test::Arg(s, "amount").value.f32, 0.25f);
  // The journal is still on here, so the public call's line proves that the silence above came
  // from the body and not from a journal that was off.
  EXPECT_EQ(KiShaderSetArg(s, "amount", &value), 0u);
  EXPECT_NE(Script().find("KiShaderSetArg "), std::string::npos) << Script();
  Journal(false);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

}  // namespace
