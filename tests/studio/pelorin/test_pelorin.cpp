// The version and diagnostics library: the discarding sink, the stored
// and never called handler, and the two version queries in one buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pelorin/pel_diagnostic.h"

namespace {

unsigned g_called = 0;
unsigned CountingHandler(void *) { return ++g_called; }

TEST(Pelorin, TheSinkDiscardsAndNeverCallsTheHandler) {
  pelorin::pel_set_diagnostic_handler(CountingHandler);
  EXPECT_EQ(pelorin::pel_get_diagnostic_handler(), &CountingHandler);
  wchar_t text[] = L"VL initialised.";
  pelorin::pel_diagnostic(0, text);
  pelorin::pel_diagnostic(2, nullptr);
  EXPECT_EQ(g_called, 0u);
  EXPECT_STREQ(text, L"VL initialised.");
  pelorin::pel_set_diagnostic_handler(nullptr);
  EXPECT_EQ(pelorin::pel_get_diagnostic_handler(), nullptr);
}

// strtok's third token of "@(#)$Id: //PELORIN/QABUILD/23/...", and both
// versions in the one buffer the next query overwrites.
TEST(Pelorin, PathAndVersionsShareOneBuffer) {
  const char *path = pel_path();
  ASSERT_NE(path, nullptr);
  EXPECT_STREQ(path, "QABUILD");
  const std::string kept = path;
  const char *studio = pel_version(0);
  EXPECT_STREQ(studio, "00000");
  EXPECT_EQ(studio, path);
  EXPECT_STREQ(path, "00000");  // the first result is overwritten
  const char *engine = pel_version(1);
  EXPECT_STREQ(engine, "00000");
  EXPECT_EQ(engine, studio);
  EXPECT_STREQ(pel_path(), "QABUILD");
}

}  // namespace
