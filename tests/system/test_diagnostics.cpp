// Diagnostics through the public interface: the record, the default
// handler's text in its generic and message-file forms, the severity mask,
// the output routing (file, image-driver text output, standard error) and
// nesting. Output is captured by pointing control 0x10002 at a temporary
// file; message files are written by the tests below a temporary KI_DIR.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ki/diagnostics.h"
#include "ki/driver_ids.h"
#include "ki/system_ids.h"
#include "ki/thread.h"
#include "support/files_support.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/fake_module_entry.h"
#include "system/kit/cells.h"
#include "support/temp_folder.h"

namespace {

KtStatus SetFileControl(KtNat32 control, FILE *f) {
  KtData c = kv_cell_pointer(KI_TYPE_GENERIC_PTR, f);
  return KiControlSet(control, &c);
}

using velum_test::ReadBack;

// Points the diagnostic output at a temporary file for its lifetime.
class OutputCapture {
 public:
  OutputCapture() : file_(tmpfile()) { EXPECT_EQ(SetFileControl(KI_CONTROL_SYSTEM_OUTPUT_FILE, file_), 0u); }
  ~OutputCapture() {
    SetFileControl(KI_CONTROL_SYSTEM_OUTPUT_FILE, nullptr);
    fclose(file_);
  }
  // What was written since the last call.
  std::string Take() {
    std::string s = ReadBack(file_);
    fclose(file_);
    file_ = tmpfile();
    SetFileControl(KI_CONTROL_SYSTEM_OUTPUT_FILE, file_);
    return s;
  }
  FILE *file() const { return file_; }

 private:
  FILE *file_;
};

// A message file where the session layer looks for it:
// "$KI_DIR/messages/english/diagnos", opened for reading and handed over
// with control 0x10001.
class MessageFile {
 public:
  explicit MessageFile(const std::string &text) {
    std::string tmpl_in_temp = velum_test::TempName("velum-diag-XXXXXX");
    char *tmpl = tmpl_in_temp.data();
    dir_ = mkdtemp(tmpl);
    setenv("KI_DIR", dir_.c_str(), 1);
    const char *root = getenv("KI_DIR");
    mkdir((std::string(root) + "/messages").c_str(), 0700);
    mkdir((std::string(root) + "/messages/english").c_str(), 0700);
    char path[512];
    snprintf(path, sizeof path, "%s/messages/english/diagnos", root);
    path_ = path;
    FILE *w = fopen(path, "w");
    fputs(text.c_str(), w);
    fclose(w);
    file_ = fopen(path, "r");
    EXPECT_NE(file_, nullptr);
    EXPECT_EQ(SetFileControl(KI_CONTROL_SYSTEM_MESSAGE_FILE, file_), 0u);
  }
  ~MessageFile() {
    SetFileControl(KI_CONTROL_SYSTEM_MESSAGE_FILE, nullptr);
    fclose(file_);
    remove(path_.c_str());
    rmdir((dir_ + "/messages/english").c_str());
    rmdir((dir_ + "/messages").c_str());
    rmdir(dir_.c_str());
    unsetenv("KI_DIR");
  }

 private:
  std::string dir_, path_;
  FILE *file_ = nullptr;
};

// The four messages that make a message file usable, then the test's own.
const char *const kRequired = "1 one\n2 two\n3 three\n5 five\n";

std::string Format(KtStatus status, KtInt32 number, KtNat32 module, const std::vector<KtData> &cells,
                   size_t size = KI_DIAGNOSTIC_TEXT_SIZE, KtStatus *result = nullptr) {
  std::vector<char> buffer(size + 8, '#');
  KtStatus r = KvDiagnosticFormat(buffer.data(), size, status, number, module, static_cast<KtInt32>(cells.size()),
                                  cells.data());
  if (result) *result = r;
  EXPECT_EQ(buffer[size], '#') << "wrote past the buffer";
  return buffer.data();
}

class DiagnosticsTest : public velum_test::EngineTest {};

// ---- generic form ----

TEST_F(DiagnosticsTest, GenericFormWordsAndArguments) {
  struct Case {
    KtStatus status;
    std::vector<KtData> cells;
    std::string text;
  } cases[] = {
      {0x20000000u, {kv_cell_int32(17)}, "WARNING:  Module 1, diagnostic code 891 [ 17 ]\n"},
      {KI_STATUS_BAD_ARGUMENT, {}, "WARNING:  Module 1, diagnostic code 891\n"},  // warning bit beats the reason
      {0x82u, {}, "<UNKNOWN>:  Module 1, diagnostic code 891\n"},
      {0x30000000u, {}, "WARNING:  Module 1, diagnostic code 891\n"},
      {0x18000000u, {}, "INFO:  Module 1, diagnostic code 891\n"},  // information before debug
      {0x10000000u, {}, "DEBUG:  Module 1, diagnostic code 891\n"},
      {0x60000006u, {}, "ERROR:  Module 1, diagnostic code 891\n"},
      {0x40000000u, {kv_cell_int32(-5), kv_cell_nat32(4294967295u), kv_cell_double(0.1), kv_cell_string("a b"), kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr), kv_cell_float(1.0f)},
       "ERROR:  Module 1, diagnostic code 891 [ -5 4294967295 0.1 \"a b\" 0x0 ? ]\n"},
      {0x40000000u, {kv_cell_string(nullptr), kv_cell_string("")}, "ERROR:  Module 1, diagnostic code 891 [ \"<null string>\" \"\" ]\n"},
  };
  for (const Case &c : cases) {
    KtStatus r = 99;
    EXPECT_EQ(Format(c.status, 891, 1, c.cells, KI_DIAGNOSTIC_TEXT_SIZE, &r), c.text);
    EXPECT_EQ(r, 0u);
  }
}

TEST_F(DiagnosticsTest, GenericNumbersMatchTheCLibrary) {
  const double values[] = {1.0 / 3.0, 1e300, -2.5e-7, 123456789012345678.0};
  for (double v : values) {
    char expected[64];
    snprintf(expected, sizeof expected, "INFO:  Module 9, diagnostic code 2 [ %.15g ]\n", v);
    EXPECT_EQ(Format(0x08000000u, 2, 9, {kv_cell_double(v)}), expected);
  }
  int x;
  char expected[96];
  snprintf(expected, sizeof expected, "INFO:  Module 9, diagnostic code 2 [ 0x%" PRIxPTR " ]\n",
           reinterpret_cast<uintptr_t>(&x));
  EXPECT_EQ(Format(0x08000000u, 2, 9, {kv_cell_pointer(KI_TYPE_GENERIC_PTR, &x)}), expected);
}

TEST_F(DiagnosticsTest, TextIsCutAtASegmentBoundary) {
  // A 600-character string does not fit as its first 508-character segment.
  std::string big(600, 'z');
  KtStatus r = 0;
  EXPECT_EQ(Format(0x20000000u, 5, 1, {kv_cell_string(big.c_str()), kv_cell_int32(1)}, 512, &r),
            "WARNING:  Module 1, diagnostic code 5 [");
  EXPECT_EQ(r, KI_STATUS_FAIL);

  // With room, a long text is several quoted segments of 508 characters.
  std::string long509(509, 'y');
  EXPECT_EQ(Format(0x20000000u, 5, 1, {kv_cell_string(long509.c_str())}, 2048, &r),
            "WARNING:  Module 1, diagnostic code 5 [ \"" + std::string(508, 'y') + "\" \"y\" ]\n");
  EXPECT_EQ(r, 0u);

  // Never more than size - 1 characters.
  EXPECT_EQ(Format(0x20000000u, 5, 1, {}, 10, &r), "WARNING: ");
  EXPECT_EQ(r, KI_STATUS_FAIL);
  EXPECT_EQ(Format(0x20000000u, 5, 1, {}, 1, &r), "");
  EXPECT_EQ(r, KI_STATUS_FAIL);
}

TEST_F(DiagnosticsTest, FormatRefusesNoBuffer) {
  EXPECT_EQ(KvDiagnosticFormat(nullptr, 512, 0x20000000u, 1, 1, 0, nullptr), KI_STATUS_BAD_ARGUMENT);
  char b[4] = "abc";
  EXPECT_EQ(KvDiagnosticFormat(b, 0, 0x20000000u, 1, 1, 0, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(b[0], 'a');
}

// ---- the record and the default handler ----

TEST_F(DiagnosticsTest, DefaultHandlerWritesTheLineToTheOutputFile) {
  OutputCapture out;
  KiDiagnosticBegin(0x20000000u, 891, 1);
  KiDiagnosticInt32(17);
  KiDiagnosticEnd();
  EXPECT_EQ(out.Take(), "WARNING:  Module 1, diagnostic code 891 [ 17 ]\n");

  // A null text adds no argument cell.
  KiDiagnosticBegin(0x10000000u, 7, 26);
  KiDiagnosticString(nullptr);
  KiDiagnosticNat32(3);
  KiDiagnosticDouble(0.5);
  KiDiagnosticString("s");
  KiDiagnosticGenericPtr(nullptr);
  KiDiagnosticEnd();
  EXPECT_EQ(out.Take(), "DEBUG:  Module 26, diagnostic code 7 [ 3 0.5 \"s\" 0x0 ]\n");

  // The cut text of an overflow is still sent.
  std::string big(600, 'z');
  KiDiagnosticBegin(0x20000000u, 5, 1);
  KiDiagnosticString(big.c_str());
  KiDiagnosticEnd();
  EXPECT_EQ(out.Take(), "WARNING:  Module 1, diagnostic code 5 [");
}

TEST_F(DiagnosticsTest, ArgumentsBeyondTwentyAreDropped) {
  OutputCapture out;
  KiDiagnosticBegin(0x20000000u, 1, 1);
  for (int i = 1; i <= 25; ++i) KiDiagnosticInt32(i);
  KiDiagnosticEnd();
  std::string expected = "WARNING:  Module 1, diagnostic code 1 [";
  for (int i = 1; i <= 20; ++i) expected += " " + std::to_string(i);
  EXPECT_EQ(out.Take(), expected + " ]\n");

  // Arguments outside Begin..End go nowhere; the next record starts empty.
  KiDiagnosticInt32(99);
  KiDiagnosticEnd();
  KiDiagnosticBegin(0x20000000u, 2, 1);
  KiDiagnosticEnd();
  EXPECT_EQ(out.Take(), "WARNING:  Module 1, diagnostic code 2\n");
}

TEST_F(DiagnosticsTest, SeverityMask) {
  OutputCapture out;
  KtData mask{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &mask), 0u);
  EXPECT_EQ(mask.type, static_cast<KtNat32>(KI_TYPE_NAT32));
  EXPECT_EQ(mask.value.n32, 0xFFFFFFFFu);

  auto issue = [](KtStatus status) {
    KiDiagnosticBegin(status, 12, 1);
    KiDiagnosticEnd();
  };
  issue(0);  // status 0 passes no mask
  EXPECT_EQ(out.Take(), "");
  EXPECT_EQ(Format(0, 12, 1, {}), "");

  mask.value.n32 = 0x40000000u;
  ASSERT_EQ(KiControlSet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &mask), 0u);
  issue(KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(out.Take(), "");
  issue(KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(out.Take(), "ERROR:  Module 1, diagnostic code 12\n");
  KtData back{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &back), 0u);
  EXPECT_EQ(back.value.n32, 0x40000000u);

  // A control takes only a value of its own type.
  KtData wrong = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  EXPECT_TRUE(KI_FAILED(KiControlSet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &wrong)));
  ASSERT_EQ(KiControlGet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &back), 0u);
  EXPECT_EQ(back.value.n32, 0x40000000u);
}

TEST_F(DiagnosticsTest, ReplacedHandlerReceivesTheRecord) {
  static std::vector<KtData> seen;
  static KtStatus seen_status;
  static KtInt32 seen_number;
  static KtNat32 seen_module;
  KtDiagnosticHandler handler = [](KtStatus s, KtInt32 n, KtNat32 m, KtInt32 count, const KtData *cells) {
    seen_status = s;
    seen_number = n;
    seen_module = m;
    seen.assign(cells, cells + count);
  };
  void *builtin = KiCallBackGet(KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER);
  ASSERT_NE(builtin, nullptr);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER, reinterpret_cast<void *>(handler)), 0u);

  int target;
  KiDiagnosticBegin(KI_STATUS_FATAL_NO_MEMORY, 1234, 152);
  KiDiagnosticInt32(-1);
  KiDiagnosticDouble(2.25);
  KiDiagnosticString("name");
  KiDiagnosticGenericPtr(&target);
  KiDiagnosticEnd();
  EXPECT_EQ(seen_status, KI_STATUS_FATAL_NO_MEMORY);
  EXPECT_EQ(seen_number, 1234);
  EXPECT_EQ(seen_module, 152u);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].type, static_cast<KtNat32>(KI_TYPE_INT32));
  EXPECT_EQ(seen[0].value.i32, -1);
  EXPECT_EQ(seen[1].type, static_cast<KtNat32>(KI_TYPE_DOUBLE));
  EXPECT_EQ(seen[1].value.f64, 2.25);
  EXPECT_EQ(seen[2].type, static_cast<KtNat32>(KI_TYPE_STRING));
  EXPECT_STREQ(seen[2].value.str, "name");
  EXPECT_EQ(seen[3].type, static_cast<KtNat32>(KI_TYPE_GENERIC_PTR));
  EXPECT_EQ(seen[3].value.ptr, &target);

  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER, builtin), 0u);
}

TEST_F(DiagnosticsTest, TextsFreedBeforeTheEndStillReachTheHandler) {
  // texts the caller frees between the argument and the end: short ones,
  // one past the record's own room, and more than the room holds together
  const std::vector<std::string> texts = {"alpha", std::string(3000, 'x'), "beta", std::string(900, 'y'),
                                          std::string(900, 'z'), ""};
  auto issue = [&](bool free_early) {
    KiDiagnosticBegin(0x20000000u, 4321, 1);
    std::vector<char *> blocks;
    for (const std::string &t : texts) {
      blocks.push_back(strdup(t.c_str()));
      KiDiagnosticString(blocks.back());
    }
    if (free_early)
      for (char *b : blocks) {
        std::memset(b, '#', std::strlen(b));
        std::free(b);  // read after this, AddressSanitizer reports a use after free
      }
    KiDiagnosticEnd();
    if (!free_early)
      for (char *b : blocks) std::free(b);
  };
  {
    velum_test::DiagnosticRecorder recorder;
    issue(true);
    const auto seen = recorder.With(4321);
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(seen[0].cells.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(seen[0].Text(i), texts[i]) << i;
  }
  OutputCapture out;
  issue(false);
  const std::string kept = out.Take();
  issue(true);
  EXPECT_EQ(out.Take(), kept) << "the line differs from the one of texts kept alive";
  EXPECT_NE(kept.find("alpha"), std::string::npos);
}

// A diagnostic issued while another is being built or handled gets its own
// record; the outer one comes out unchanged.
KtInt32 ValueThatReports() {
  KiDiagnosticBegin(0x10000000u, 77, 2);
  KiDiagnosticString("inner");
  KiDiagnosticEnd();
  return 5;
}

TEST_F(DiagnosticsTest, NestedDiagnosticsKeepTheOuterRecord) {
  OutputCapture out;
  KiDiagnosticBegin(0x20000000u, 66, 1);
  KiDiagnosticInt32(4);
  KiDiagnosticInt32(ValueThatReports());
  KiDiagnosticEnd();
  EXPECT_EQ(out.Take(),
            "DEBUG:  Module 2, diagnostic code 77 [ \"inner\" ]\n"
            "WARNING:  Module 1, diagnostic code 66 [ 4 5 ]\n");

  // A handler that reports from inside itself: the nesting is bounded and
  // each level sees its own record.
  static std::vector<std::string> calls;
  calls.clear();
  KtDiagnosticHandler reporting = [](KtStatus s, KtInt32 n, KtNat32 m, KtInt32 count, const KtData *cells) {
    KiDiagnosticBegin(s, n + 1, m);
    KiDiagnosticInt32(n);
    KiDiagnosticEnd();
    char text[KI_DIAGNOSTIC_TEXT_SIZE];
    KvDiagnosticFormat(text, sizeof text, s, n, m, count, cells);
    calls.push_back(text);
  };
  void *builtin = KiCallBackGet(KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER, reinterpret_cast<void *>(reporting)), 0u);
  KiDiagnosticBegin(0x20000000u, 100, 1);
  KiDiagnosticString("outer");
  KiDiagnosticEnd();
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER, builtin), 0u);
  ASSERT_GE(calls.size(), 2u);
  EXPECT_LT(calls.size(), 10u);
  EXPECT_EQ(calls.back(), "WARNING:  Module 1, diagnostic code 100 [ \"outer\" ]\n");
  EXPECT_EQ(calls[calls.size() - 2], "WARNING:  Module 1, diagnostic code 101 [ 100 ]\n");

  // Balanced afterwards: a plain diagnostic goes out as usual.
  KiDiagnosticBegin(0x20000000u, 3, 1);
  KiDiagnosticEnd();
  EXPECT_EQ(out.Take(), "WARNING:  Module 1, diagnostic code 3\n");
}

// ---- message file ----

TEST_F(DiagnosticsTest, MessageFileTexts) {
  MessageFile messages(std::string(kRequired) +
                       "235 belongs to 235\n"
                       "23 value %d\n"
                       "0236 padded %s\n"
                       "42 [%5d] [%05d] [%-s] [%3s|] [%x] [%u]\n"
                       "43 esc \\\"q\\\" \\' \\? \\\\ \\t| \\z.\n"
                       "44 more %d %d\n"
                       "45 %f %g %p [%s] [%s] [%s]\n"
                       "46 last line without end");
  OutputCapture out;
  struct Case {
    KtStatus status;
    KtInt32 number;
    std::vector<KtData> cells;
    std::string text;
  } cases[] = {
      {0x20000000u, 23, {kv_cell_int32(7)}, "0023: value 7\n"},  // not the text of 235
      {0x20000000u, 235, {}, "0235: belongs to 235\n"},
      {0x20000000u, 236, {kv_cell_string("x")}, "0236: padded x\n"},
      {0x10000000u, 42, {kv_cell_int32(42), kv_cell_int32(42), kv_cell_string("ab"), kv_cell_nat32(255), kv_cell_nat32(4294967295u)},
       "0042: [   42] [00042] [s] [ab |] [ff] [4294967295]\n"},
      {0x10000000u, 43, {}, "0043: esc \"q\" ' ? \\ \t| .\n"},
      {0x10000000u, 44, {kv_cell_int32(1)}, "0044: more 1 ?\n"},
      {0x10000000u, 45, {kv_cell_float(0.1f), kv_cell_double(1.0 / 3.0), kv_cell_pointer(KI_TYPE_GENERIC_PTR, reinterpret_cast<void *>(0x10)), kv_cell_string(nullptr),
                         kv_cell_int32(3), kv_cell_string("t")},
       "0045: 0.1 0.333333333333333 0x10 [<null string>] [?] [t]\n"},
      {0x10000000u, 46, {}, "0046: last line without end"},
      {0x20000000u, 999, {kv_cell_int32(1)}, "<UNKNOWN CODE[999]> WARNING:  Module 1, diagnostic code 999 [ 1 ]\n"},
      {0x20000000u, 0, {}, "<UNKNOWN CODE[0]> WARNING:  Module 1, diagnostic code 0\n"},
      {0, 23, {kv_cell_int32(7)}, ""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Format(c.status, c.number, 1, c.cells), c.text) << "message " << c.number;
  }
  // The default handler's line is the same text.
  KiDiagnosticBegin(0x20000000u, 23, 1);
  KiDiagnosticInt32(-8);
  KiDiagnosticEnd();
  EXPECT_EQ(out.Take(), "0023: value -8\n");
}

TEST_F(DiagnosticsTest, PlaceholderWidthIsClampedToTheScratchBuffer) {
  MessageFile messages(std::string(kRequired) + "46 w %999999d|\n47 s %4000s|\n");
  KtStatus r = 0;
  // 511 characters: 510 blanks and the digit.
  EXPECT_EQ(Format(0x20000000u, 46, 1, {kv_cell_int32(7)}, 2048, &r), "0046: w " + std::string(510, ' ') + "7|\n");
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(Format(0x20000000u, 47, 1, {kv_cell_string("ab")}, 2048, &r), "0047: s ab" + std::string(509, ' ') + "|\n");
  // In the handler's 512 characters it does not fit: cut, then a line end.
  EXPECT_EQ(Format(0x20000000u, 46, 1, {kv_cell_int32(7)}, 512, &r), "0046: w \n");
  EXPECT_EQ(r, KI_STATUS_FAIL);
}

TEST_F(DiagnosticsTest, OverLongLinesAreOneLine) {
  // The tail of a line longer than the 511-character line buffer is not read
  // as a line of its own, so "8 ..." below is no message.
  std::string line9 = "9 " + std::string(509, 'x') + "8 tail\n";
  MessageFile messages(std::string(kRequired) + line9);
  EXPECT_EQ(Format(0x20000000u, 8, 1, {}), "<UNKNOWN CODE[8]> WARNING:  Module 1, diagnostic code 8\n");
  std::string nine = Format(0x20000000u, 9, 1, {}, 2048);
  EXPECT_EQ(nine, "0009: " + std::string(509, 'x'));
}

TEST_F(DiagnosticsTest, MessageFileWithoutTheRequiredMessagesIsNotUsed) {
  {
    MessageFile messages("1 one\n2 two\n3 three\n23 value %d\n");  // no 5
    EXPECT_EQ(Format(0x20000000u, 23, 1, {kv_cell_int32(7)}), "WARNING:  Module 1, diagnostic code 23 [ 7 ]\n");
  }
  {
    MessageFile messages("1 one\n2 two\n3 three\n55 five?\n23 value %d\n");  // 55 is not 5
    EXPECT_EQ(Format(0x20000000u, 23, 1, {kv_cell_int32(7)}), "WARNING:  Module 1, diagnostic code 23 [ 7 ]\n");
  }
  // Handing over a usable file makes it count from the next diagnostic on;
  // handing over null returns to the generic form.
  {
    MessageFile messages(std::string(kRequired) + "23 value %d\n");
    EXPECT_EQ(Format(0x20000000u, 23, 1, {kv_cell_int32(7)}), "0023: value 7\n");
    KtData got{};
    ASSERT_EQ(KiControlGet(KI_CONTROL_SYSTEM_MESSAGE_FILE, &got), 0u);
    EXPECT_EQ(got.type, static_cast<KtNat32>(KI_TYPE_GENERIC_PTR));
    EXPECT_NE(got.value.ptr, nullptr);
  }
  EXPECT_EQ(Format(0x20000000u, 23, 1, {kv_cell_int32(7)}), "WARNING:  Module 1, diagnostic code 23 [ 7 ]\n");
}

// ---- output routing ----

TEST_F(DiagnosticsTest, WithoutAnOutputFileLinesGoToStandardError) {
  KtData got{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SYSTEM_OUTPUT_FILE, &got), 0u);
  EXPECT_EQ(got.type, static_cast<KtNat32>(KI_TYPE_GENERIC_PTR));
  EXPECT_EQ(got.value.ptr, nullptr);

  testing::internal::CaptureStderr();
  KiDiagnosticBegin(0x20000000u, 5, 1);
  KiDiagnosticNat32(9);
  KiDiagnosticEnd();
  KiDiagnosticBegin(0, 6, 1);  // masked: nothing, not even the mark
  KiDiagnosticEnd();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "*WARNING:  Module 1, diagnostic code 5 [ 9 ]\n");

  // Setting a file routes to it at once; its get answers the same stream.
  OutputCapture out;
  ASSERT_EQ(KiControlGet(KI_CONTROL_SYSTEM_OUTPUT_FILE, &got), 0u);
  EXPECT_EQ(got.value.ptr, out.file());
  testing::internal::CaptureStderr();
  KiDiagnosticBegin(0x20000000u, 5, 1);
  KiDiagnosticEnd();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(out.Take(), "WARNING:  Module 1, diagnostic code 5\n");
}

// A stand-in image-driver module (26) whose call-back 0x1A0017 gives a text
// output, or null once the test takes it away.
std::string g_driver_text;
bool g_driver_has_output = true;

KtStatus DriverTextOutput(const char *text) {
  g_driver_text += text;
  return KI_STATUS_OK;
}

KtStatus DriverCallBack(KtNat32 mode, KtNat32 callback, KtData *cell) {
  if (mode != KI_CALL_BACK_GET || callback != KI_CALL_BACK_DRIVER_TEXT_OUTPUT || !cell) return KI_STATUS_BAD_ARGUMENT;
  cell->type = KI_TYPE_GENERIC_PTR;
  cell->value.ptr = g_driver_has_output ? reinterpret_cast<void *>(&DriverTextOutput) : nullptr;
  return 0;
}

KtStatus DriverInitialise() { return 0; }

const KtModuleDescriptor kDriver{
    .id = KI_MODULE_DRIVER, .name = "testdrv", .initialise = &DriverInitialise, .call_back = &DriverCallBack};
constexpr KtModuleEntry DriverEntry = velum_test::FakeModuleEntry<kDriver>;

class DriverOutputTest : public DiagnosticsTest {
 protected:
  void InstallModules() override {
    g_driver_text.clear();
    g_driver_has_output = true;
    ASSERT_EQ(KiInstallModule(DriverEntry), 0u);
  }
};

TEST_F(DriverOutputTest, LinesGoToTheDriverWhenNoFileIsSet) {
  ASSERT_EQ(KiCallBackGet(KI_CALL_BACK_DRIVER_TEXT_OUTPUT), reinterpret_cast<void *>(&DriverTextOutput));
  g_driver_text.clear();
  testing::internal::CaptureStderr();
  KiDiagnosticBegin(0x08000000u, 547, 1);
  KiDiagnosticString("KERO");
  KiDiagnosticEnd();
  EXPECT_EQ(g_driver_text, "INFO:  Module 1, diagnostic code 547 [ \"KERO\" ]\n");

  // An output file wins over the driver.
  {
    OutputCapture out;
    g_driver_text.clear();
    KiDiagnosticBegin(0x08000000u, 548, 1);
    KiDiagnosticEnd();
    EXPECT_EQ(out.Take(), "INFO:  Module 1, diagnostic code 548\n");
    EXPECT_EQ(g_driver_text, "");
  }
  // Back to the driver when the file goes.
  KiDiagnosticBegin(0x08000000u, 549, 1);
  KiDiagnosticEnd();
  EXPECT_EQ(g_driver_text, "INFO:  Module 1, diagnostic code 549\n");

  // When the driver no longer gives an output, even before the next update,
  // lines go to standard error instead of a stale function.
  g_driver_has_output = false;
  g_driver_text.clear();
  KiDiagnosticBegin(0x08000000u, 550, 1);
  KiDiagnosticEnd();
  EXPECT_EQ(g_driver_text, "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "*INFO:  Module 1, diagnostic code 550\n");
}

// ---- threads ----

TEST_F(DiagnosticsTest, ConcurrentDiagnosticsStayWhole) {
  OutputCapture out;
  ASSERT_EQ(KiThreadStarting(), 0u);
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        KiDiagnosticBegin(0x08000000u, 1000 + t, 1);
        KiDiagnosticInt32(t);
        KiDiagnosticInt32(i);
        KiDiagnosticString("same");
        KiDiagnosticEnd();
      }
    });
  for (auto &th : threads) th.join();
  ASSERT_EQ(KiThreadStopping(), 0u);

  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i)
      expected.insert("INFO:  Module 1, diagnostic code " + std::to_string(1000 + t) + " [ " + std::to_string(t) +
                      " " + std::to_string(i) + " \"same\" ]");
  std::istringstream lines(out.Take());
  std::set<std::string> got;
  for (std::string line; std::getline(lines, line);) got.insert(line);
  EXPECT_EQ(got, expected);
}

// The lock a Begin took is the lock its End gives back, whatever the
// thread mode did in between.
TEST_F(DiagnosticsTest, SwitchingThreadModeInsideADiagnosticKeepsTheLockBalanced) {
  OutputCapture out;
  KiDiagnosticBegin(0x08000000u, 1, 1);  // single-threaded: no lock taken
  ASSERT_EQ(KiThreadStarting(), 0u);
  KiDiagnosticEnd();                     // must not release what it never took
  KiDiagnosticBegin(0x08000000u, 2, 1);  // takes the lock
  ASSERT_EQ(KiThreadStopping(), 0u);
  KiDiagnosticEnd();                     // must still release it

  // Another thread can now take the lock.
  ASSERT_EQ(KiThreadStarting(), 0u);
  auto other = std::async(std::launch::async, [] {
    KiDiagnosticBegin(0x08000000u, 3, 1);
    KiDiagnosticEnd();
  });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "diagnostic lock left held";
  ASSERT_EQ(KiThreadStopping(), 0u);
  EXPECT_EQ(out.Take(),
            "INFO:  Module 1, diagnostic code 1\n"
            "INFO:  Module 1, diagnostic code 2\n"
            "INFO:  Module 1, diagnostic code 3\n");
}

// ---- life cycle ----

TEST(DiagnosticsLifeCycle, IgnoredOutsideTheSystem) {
  testing::internal::CaptureStderr();
  KiDiagnosticBegin(0x40000000u, 1, 1);
  KiDiagnosticInt32(1);
  KiDiagnosticEnd();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER), nullptr);

  // The generic form needs no system.
  char text[KI_DIAGNOSTIC_TEXT_SIZE];
  EXPECT_EQ(KvDiagnosticFormat(text, sizeof text, 0x20000000u, 4, 1, 0, nullptr), 0u);
  EXPECT_STREQ(text, "WARNING:  Module 1, diagnostic code 4\n");

  // Settings do not outlive a run: a new system starts with the defaults.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    KtData mask{};
    ASSERT_EQ(KiControlGet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &mask), 0u);
    EXPECT_EQ(mask.value.n32, 0xFFFFFFFFu);
    mask.value.n32 = 0x10000000u;
    ASSERT_EQ(KiControlSet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &mask), 0u);
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  }
  testing::internal::CaptureStderr();
  KiDiagnosticBegin(0x40000000u, 1, 1);
  KiDiagnosticEnd();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
