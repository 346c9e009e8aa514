// Files, paths and byte order: the hooks and their replacement, the search
// order, seeking with growth, sizes, directory creation, volume paths, the
// byte-order service and the fixed-order helpers every format uses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ki/clock.h"
#include "ki/file.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/system_ids.h"
#include "support/engine_fixture.h"
#include "support/diagnostics_support.h"
#include "support/files_support.h"
#include "system/kit/cells.h"
#include "system/kit/endian.h"

namespace {

using velum_test::DiagnosticRecorder;
using velum_test::ScratchFolder;

// Binary mode keeps the bytes exactly as given, and an existing file is truncated first. The
// stream closes on return, so a caller can open or measure the file straight away.
void WriteFile(const std::string &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

using velum_test::ReadFile;

// Answers -1 when the name cannot be examined, which the tests also use as proof that a file does
// not exist. The size is the one the file system knows, so bytes still waiting in an open stream's
// buffer are not counted.
long long FileSize(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

// Reads from the stream's current position, not from its start, and leaves the stream open for the
// caller. The character is held in an int so that a 0xFF byte is not mistaken for EOF.
std::string ReadRest(FILE *file) {
  std::string text;
  for (int c; (c = fgetc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

// ---- fixed-order helpers ----

TEST(Endian, KnownPatternsInBothOrders) {
  // One buffer serves every width. Each put overwrites the front and each compare covers just the
  // width written, so bytes left by an earlier, wider value do not matter.
  unsigned char b[8];
  kv_ss_put_be16(b, 0x0102);
  EXPECT_EQ(0, memcmp(b, "\x01\x02", 2));
  kv_ss_put_le16(b, 0x0102);
  EXPECT_EQ(0, memcmp(b, "\x02\x01", 2));
  kv_ss_put_be32(b, 0x01020304u);
  EXPECT_EQ(0, memcmp(b, "\x01\x02\x03\x04", 4));
  kv_ss_put_le32(b, 0x01020304u);
  EXPECT_EQ(0, memcmp(b, "\x04\x03\x02\x01", 4));
  kv_ss_put_be64(b, 0x0102030405060708ull);
  EXPECT_EQ(0, memcmp(b, "\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  kv_ss_put_le64(b, 0x0102030405060708ull);
  EXPECT_EQ(0, memcmp(b, "\x08\x07\x06\x05\x04\x03\x02\x01", 8));

  // IEEE-754 patterns: 1.0f = 3F800000, -2.5f = C0200000, pi = 400921FB54442D18.
  kv_ss_put_be_float(b, 1.0f);
  EXPECT_EQ(0, memcmp(b, "\x3F\x80\x00\x00", 4));
  // -2.5 is -1.25 times 2^1: sign bit 1, exponent 127 + 1 = 128 and fraction .25 give C0200000,
  // stored here lowest byte first.
  kv_ss_put_le_float(b, -2.5f);
  EXPECT_EQ(0, memcmp(b, "\x00\x00\x20\xC0", 4));
  kv_ss_put_be_double(b, 3.141592653589793);
  EXPECT_EQ(0, memcmp(b, "\x40\x09\x21\xFB\x54\x44\x2D\x18", 8));
  // Exact equality is right here, because the eight bytes carry the whole bit pattern and nothing
  // is rounded on the way.
  EXPECT_EQ(kv_ss_get_be_double(b), 3.141592653589793);
  kv_ss_put_le_double(b, 1.0);
  EXPECT_EQ(0, memcmp(b, "\x00\x00\x00\x00\x00\x00\xF0\x3F", 8));
  EXPECT_EQ(kv_ss_get_le_double(b), 1.0);

  // Signed values and unaligned reads.
  unsigned char u[9] = {0xAA, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0};
  // The four bytes from u[1] are FF FF FF FE. Read high byte first they are 0xFFFFFFFE, which is
  // -2; read low byte first they are 0xFEFFFFFF. Starting at u + 1 rather than u makes one of the
  // two addresses odd, so the helpers may not rely on alignment.
  EXPECT_EQ(kv_ss_get_be_i32(u + 1), -2);
  EXPECT_EQ(kv_ss_get_le_i32(u + 1), static_cast<int32_t>(0xFEFFFFFFu));
  kv_ss_put_be_i16(u + 1, -300);
  EXPECT_EQ(kv_ss_get_be_i16(u + 1), -300);
  // Eight bytes from u[1] end exactly at u[8], the last element. The value has its sign bit set
  // and a non-zero low byte, so a mistake at either end of the order would show.
  kv_ss_put_le_i64(u + 1, INT64_MIN + 5);
  EXPECT_EQ(kv_ss_get_le_i64(u + 1), INT64_MIN + 5);
  // The byte in front of every write above must still hold its first value.
  EXPECT_EQ(u[0], 0xAA);
}

// ---- byte-order service ----

TEST(ByteOrder, EnquireAgreesWithTheDoubleInMemory) {
  // The count starts at a wrong value so that the 8 checked below must have been written by the
  // call.
  KtNat32 count = 99, order[8];
  ASSERT_EQ(KiByteOrderEnquire(KI_BYTE_ORDER_DOUBLE, &count, order), 0u);
  ASSERT_EQ(count, 8u);
  // Significance byte i of these bits holds the value i + 1; find it in memory.
  const uint64_t bits = 0x0807060504030201ull;
  double d;
  memcpy(&d, &bits, sizeof d);
  const unsigned char *memory = reinterpret_cast<const unsigned char *>(&d);
  // order[i] is the memory offset of the byte with significance i, lowest first. A little-endian
  // host gives 0 to 7 and a big-endian host 7 to 0; the check holds on both because it looks the
  // byte up through the table.
  for (KtNat32 i = 0; i < 8; ++i) EXPECT_EQ(memory[order[i]], i + 1) << "significance " << i;

  EXPECT_EQ(KiByteOrderEnquire(KI_TYPE_FLOAT, &count, order), KI_STATUS_BAD_ARGUMENT);
  // A refused type also clears the count, so a caller that loops over it does nothing.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(KiByteOrderEnquire(KI_BYTE_ORDER_DOUBLE, nullptr, order), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiByteOrderEnquire(KI_BYTE_ORDER_DOUBLE, &count, nullptr), KI_STATUS_BAD_ARGUMENT);
}

TEST(ByteOrder, ConvertBigEndianDoubleToHost) {
  KtNat32 host[8], count;
  ASSERT_EQ(KiByteOrderEnquire(KI_BYTE_ORDER_DOUBLE, &count, host), 0u);
  // In big-endian data the byte of significance i lies at offset 7 - i, so the lowest byte of pi,
  // 0x18, is found at offset 7.
  const KtNat32 big[8] = {7, 6, 5, 4, 3, 2, 1, 0};
  const unsigned char pi_be[8] = {0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18};
  double value = 0;
  // The source order comes first, then the destination order. The byte of significance i is taken
  // from offset big[i] and ends up at offset host[i], so the same call works whatever the host's
  // order is.
  ASSERT_EQ(KiByteOrderConvert(big, host, 8, pi_be, &value), 0u);
  EXPECT_EQ(value, 3.141592653589793);

  // In place, and back again.
  unsigned char bytes[4] = {1, 2, 3, 4};
  const KtNat32 reverse[4] = {3, 2, 1, 0}, identity[4] = {0, 1, 2, 3};
  // Source and destination are the same buffer. Significance 0 comes from offset 3, so the 4 goes
  // to offset 0; a plain byte-by-byte copy would overwrite the 1 there before it was needed for
  // offset 3.
  ASSERT_EQ(KiByteOrderConvert(reverse, identity, 4, bytes, bytes), 0u);
  EXPECT_EQ(0, memcmp(bytes, "\x04\x03\x02\x01", 4));
}

TEST(ByteOrder, ConvertRefusesBadArgumentsAndWritesNothing) {
  // The entry 4 in the bad table is out of range for a four-byte value, whose offsets run from 0
  // to 3. The identity table has 17 entries so that the oversized call below still has a complete
  // table.
  KtNat32 identity[17], bad[4] = {0, 1, 4, 3};
  for (KtNat32 i = 0; i < 17; ++i) identity[i] = i;
  unsigned char source[17] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  unsigned char out[17];
  // The fill value does not occur in the source, so any byte written by a refused call would stand
  // out.
  memset(out, 0xEE, sizeof out);
  EXPECT_EQ(KiByteOrderConvert(identity, identity, 17, source, out), KI_STATUS_NOT_SUPPORTED);
  // Two things are wrong at once and both are reported: the statuses are bits joined with OR, so a
  // caller should test for bits when several errors are possible.
  EXPECT_EQ(KiByteOrderConvert(nullptr, identity, 17, source, out),
            KI_STATUS_NOT_SUPPORTED | KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiByteOrderConvert(bad, identity, 4, source, out), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiByteOrderConvert(identity, bad, 4, source, out), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiByteOrderConvert(identity, identity, 4, nullptr, out), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiByteOrderConvert(identity, identity, 4, source, nullptr), KI_STATUS_BAD_ARGUMENT);
  // A length of zero is a success that writes nothing, not an error.
  EXPECT_EQ(KiByteOrderConvert(identity, identity, 0, source, out), 0u);
  // This check covers all the calls above together, so it has to stay ahead of the 16-byte
  // conversion, the first one that writes.
  for (unsigned char c : out) EXPECT_EQ(c, 0xEE);
  // Sixteen bytes is the longest value accepted, one less than the refused 17. The last output
  // byte must keep its fill, which shows that the conversion stops at its length.
  EXPECT_EQ(KiByteOrderConvert(identity, identity, 16, source, out), 0u);
  EXPECT_EQ(0, memcmp(out, source, 16));
  EXPECT_EQ(out[16], 0xEE);
}

// ---- paths ----

TEST(Paths, VolumePathConversion) {
  // A relative result begins with ':' and an absolute one with its first folder or volume name.
  // Each ".." becomes an empty part, so "a/../b" turns into ":a::b" and is not shortened to ":b",
  // while "." parts are dropped. Backslashes separate like slashes, and "/Volumes/Disk" is reduced
  // to the volume name "Disk".
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"/Volumes/Disk/a/b.txt", "Disk:a:b.txt"},
      {"dir/file", ":dir:file"},
      {"../x", "::x"},
      {"a/../b", ":a::b"},
      {"./x", ":x"},
      {"a/./b", ":a:b"},
      {"/abs/x", "abs:x"},
      {"/./abs/x", "abs:x"},
      {"a\\b", ":a:b"},
      {"dir/sub/", ":dir:sub:"},  // a folder keeps its final ':'
      {"dir/..", ":dir::"},
      {"dir/.", ":dir:"},
      {"/", ":"},
  };
  for (const Case &c : cases) {
    // The result is a new block that belongs to the caller, who gives it back with KiDeallocate
    // after use.
    char *got = KvSystemGetMacPath(c.in);
    ASSERT_NE(got, nullptr) << c.in;
    EXPECT_STREQ(got, c.out) << c.in;
    KiDeallocate(got);
  }
  // A bare name without any separator has no converted form. Null is the answer there as well as
  // for empty and null input, so callers must check before using the result.
  EXPECT_EQ(KvSystemGetMacPath("name.txt"), nullptr);
  EXPECT_EQ(KvSystemGetMacPath(""), nullptr);
  EXPECT_EQ(KvSystemGetMacPath(nullptr), nullptr);
}

TEST(Paths, DirectoryNamesAreNeverShellText) {
  ScratchFolder scratch;
  // Shell syntax in a name is part of the name: nothing runs, nothing expands.
  const std::string odd = scratch / "x; touch pwned $(touch pwned2) `touch pwned3`";
  ASSERT_EQ(KiDirectoryCreate(odd.c_str()), 0u);
  struct stat info;
  ASSERT_EQ(stat(odd.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // The process mask can only be read by setting it, so it is set to 0 and put back at once. With
  // a mask of 022 the expected mode is 0777 & ~022 = 0755.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0777u & ~mask);  // asked for 0777, less the process mask
  // A shell would run the touch commands in the current directory, so the names are looked for
  // there as well as in the scratch folder.
  for (const char *name : {"pwned", "pwned2", "pwned3"}) {
    EXPECT_EQ(FileSize(scratch / name), -1) << name;
    EXPECT_EQ(FileSize(name), -1) << name;
  }
  EXPECT_EQ(KiDirectoryCreate(odd.c_str()), KI_STATUS_BAD_ARGUMENT);  // exists
  // Missing parents are not created on the way; a caller has to make each level itself.
  EXPECT_EQ(KiDirectoryCreate((scratch / "no/such/parent").c_str()), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiDirectoryCreate(""), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiDirectoryCreate(nullptr), KI_STATUS_BAD_ARGUMENT);
}

TEST(Paths, FileSizeOfNamesAndOpenStreams) {
  ScratchFolder scratch;
  const std::string path = scratch / "ten";
  WriteFile(path, "0123456789");
  KtNat32 size = 77;
  ASSERT_EQ(KvPathnameGetFileSize(path.c_str(), nullptr, &size), 0u);
  EXPECT_EQ(size, 10u);

  // An open stream counts what is still in its buffer and keeps its position.
  FILE *file = fopen((scratch / "buffered").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  fputs("abcdef", file);
  fseek(file, 2, SEEK_SET);
  // The position was moved to 2 first. The answer must be the whole size of 6, not the 2 bytes
  // before the position or the 4 after it, and the position must read 2 again afterwards.
  ASSERT_EQ(KvPathnameGetFileSize(nullptr, file, &size), 0u);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(KiFileTell(file), 2);
  fclose(file);

  // Set to a non-zero value again, so that the 0 checked after the failure must come from the
  // call.
  size = 77;
  EXPECT_EQ(KvPathnameGetFileSize((scratch / "missing").c_str(), nullptr, &size), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(KvPathnameGetFileSize("", nullptr, &size), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvPathnameGetFileSize(nullptr, nullptr, &size), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvPathnameGetFileSize(path.c_str(), nullptr, nullptr), KI_STATUS_BAD_ARGUMENT);
}

// ---- stream wrappers and seeking ----

TEST(FileStreams, ReadWriteAnswerTwoOnShortTransfers) {
  ScratchFolder scratch;
  const std::string path = scratch / "rw";
  FILE *file = fopen(path.c_str(), "wb+");
  ASSERT_NE(file, nullptr);
  const KtInt32 words[3] = {1, -2, 3};
  EXPECT_EQ(KiFileWrite(file, words, sizeof(KtInt32), 3), 0u);
  EXPECT_EQ(KiFileFlush(file), 0u);
  // C requires a flush or a repositioning between writing and reading on an update stream; without
  // it the read that follows would be undefined.
  EXPECT_EQ(KiFileRewind(file), 0u);
  KtInt32 back[4] = {};
  EXPECT_EQ(KiFileRead(file, back, sizeof(KtInt32), 3), 0u);
  EXPECT_EQ(back[1], -2);
  EXPECT_EQ(KiFileRewind(file), 0u);
  // The file holds 12 bytes and four items need 16. A partial transfer is reported as a failure
  // even though three whole items were available; the buffer has four elements so that the request
  // itself fits.
  EXPECT_EQ(KiFileRead(file, back, sizeof(KtInt32), 4), KI_STATUS_FAIL);  // only 3 there
  fclose(file);

  file = fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(KiFileWrite(file, words, sizeof(KtInt32), 1), KI_STATUS_FAIL);  // read-only
  fclose(file);

  EXPECT_TRUE(KI_FAILED(KiFileRead(nullptr, back, 1, 1)));
  EXPECT_TRUE(KI_FAILED(KiFileWrite(nullptr, words, 1, 1)));
  EXPECT_TRUE(KI_FAILED(KiFileFlush(nullptr)));
  EXPECT_TRUE(KI_FAILED(KiFileRewind(nullptr)));
  // Tell returns a position, not a status, so its failure value is -1.
  EXPECT_EQ(KiFileTell(nullptr), -1);
}

TEST(FileStreams, SeekPastTheEndGrowsOnlyWritableFiles) {
  ScratchFolder scratch;
  const std::string path = scratch / "data";
  WriteFile(path, "0123456789");

  // Read-only: the seek fails, the position stays, the file is untouched.
  FILE *file = fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(KiFileSeek(file, 4, KI_SEEK_START), 0u);
  EXPECT_EQ(KiFileSeek(file, 100, KI_SEEK_START), KI_STATUS_FAIL);
  // From position 4 this aims at 11, just one byte past the end of the ten-byte file.
  EXPECT_EQ(KiFileSeek(file, 7, KI_SEEK_CURRENT), KI_STATUS_FAIL);
  EXPECT_EQ(KiFileTell(file), 4);
  // Reading a character proves that the stream itself stayed at 4, not merely that the tell
  // function reports it.
  EXPECT_EQ(fgetc(file), '4');
  fclose(file);
  EXPECT_EQ(ReadFile(path), "0123456789");

  // Update mode: the file is extended with zero bytes up to the offset.
  file = fopen(path.c_str(), "rb+");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(KiFileSeek(file, 16, KI_SEEK_START), 0u);
  EXPECT_EQ(KiFileTell(file), 16);
  // Growth works from the current position too: 16 + 4 = 20. The Z written next lands at offset
  // 20, so the file ends as ten digits, ten zero bytes and the Z, 21 bytes in all.
  EXPECT_EQ(KiFileSeek(file, 4, KI_SEEK_CURRENT), 0u);
  EXPECT_EQ(KiFileTell(file), 20);
  ASSERT_EQ(KiFileWrite(file, "Z", 1, 1), 0u);
  fclose(file);
  EXPECT_EQ(ReadFile(path), std::string("0123456789") + std::string(10, '\0') + "Z");

  // Write-only and append streams grow too.
  for (const char *mode : {"wb", "ab"}) {
    file = fopen(path.c_str(), mode);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(KiFileSeek(file, 40, KI_SEEK_START), 0u) << mode;
    fclose(file);
    // Measured after the close, because bytes still in the stream's buffer would not show in the
    // file's size.
    EXPECT_EQ(FileSize(path), 40) << mode;
  }
}

TEST(FileStreams, SeekOriginsAndRefusals) {
  ScratchFolder scratch;
  const std::string path = scratch / "data";
  WriteFile(path, "0123456789");
  FILE *file = fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  // Traced on ten bytes: 2 before the end is 8, then 3 back is 5. The later refusals aim at -1 and
  // at 10 - 20 = -10, and both leave the position at 10.
  EXPECT_EQ(KiFileSeek(file, -2, KI_SEEK_END), 0u);
  EXPECT_EQ(KiFileTell(file), 8);
  EXPECT_EQ(KiFileSeek(file, -3, KI_SEEK_CURRENT), 0u);
  EXPECT_EQ(KiFileTell(file), 5);
  EXPECT_EQ(KiFileSeek(file, 10, KI_SEEK_START), 0u);  // exactly the end is fine
  EXPECT_EQ(KiFileSeek(file, -1, KI_SEEK_START), KI_STATUS_FAIL);
  EXPECT_EQ(KiFileSeek(file, -20, KI_SEEK_CURRENT), KI_STATUS_FAIL);
  EXPECT_EQ(KiFileTell(file), 10);
  // Zero is not a valid origin, so the C constant SEEK_SET, which is 0 on POSIX systems, cannot be
  // passed in place of KI_SEEK_START.
  for (KtInt32 origin : {0, 4, -1}) EXPECT_EQ(KiFileSeek(file, 0, origin), KI_STATUS_BAD_ARGUMENT) << origin;
  fclose(file);
  // A null stream answers with the general failure status, unlike an unknown origin, which is a
  // bad argument.
  EXPECT_EQ(KiFileSeek(nullptr, 0, KI_SEEK_START), KI_STATUS_FAIL);
}

// Before the engine is up the wrappers use the built-ins and report nothing.
TEST(FileStreams, BuiltInsServeBeforeStart) {
  ScratchFolder scratch;
  const std::string path = scratch / "early";
  WriteFile(path, "early");
  FILE *file = KiFileOpen(path.c_str(), KI_FILE_READ);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadRest(file), "early");
  EXPECT_EQ(KiFileClose(file), 0u);
  // Closing null succeeds quietly at this stage. Once the engine is up the same call returns a
  // bad-argument status and raises diagnostic 917, as BuiltInOpenModesAndDiagnostics checks.
  EXPECT_EQ(KiFileClose(nullptr), 0u);
  EXPECT_EQ(KiFileOpen((scratch / "missing").c_str(), KI_FILE_READ), nullptr);
}

TEST(Times, DifferencesAreExact) {
  EXPECT_EQ(KvTimeDiff(10, 3), 7);
  EXPECT_EQ(KvTimeDiff(3, 10), -7);
  // The result is the first time minus the second, held within the 32-bit range. The true
  // difference here is 4294967295, which does not fit, so the largest value is returned; the
  // opposite case stops at the smallest one. Plain signed subtraction would overflow.
  EXPECT_EQ(KvTimeDiff(INT32_MAX, INT32_MIN), INT32_MAX);
  EXPECT_EQ(KvTimeDiff(INT32_MIN, INT32_MAX), INT32_MIN);
}

// ---- hooks, with the engine up ----

struct OpenCall {
  // A copy of the text, because the pointer given to the hook need only be valid during the call.
  std::string path;
  KtNat32 flags;
  KtNat32 context;
};

// Fixture for replacing the file hooks. A hook is a plain function pointer with no argument for
// user data, so the recorder reaches its log and the built-in function through static storage
// instead of members.
class FileHooksTest : public velum_test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The log is static and outlives each test object, so it must be emptied here or a test would
    // count the opens of the one before.
    calls().clear();
    // Taken before a test installs its own hook. Read after InstallRecorder, the slot would hold
    // RecordingOpen itself, which would then call itself without end.
    builtin_open() = reinterpret_cast<KtFileOpenFunc>(KiCallBackGet(KI_CALL_BACK_SYSTEM_FILE_OPEN));
    ASSERT_NE(builtin_open(), nullptr);
  }

  static std::vector<OpenCall> &calls() {
    static std::vector<OpenCall> c;
    return c;
  }
  static KtFileOpenFunc &builtin_open() {
    static KtFileOpenFunc f;
    return f;
  }
  // Records every open and passes it on to the built-in.
  static FILE *RecordingOpen(const char *path, KtNat32 flags, KtNat32 context) {
    // Recorded before the open is tried, so failed attempts are in the log as well. The search
    // tests depend on this to see every candidate path.
    calls().push_back({path, flags, context});
    return builtin_open()(path, flags, context);
  }
  void InstallRecorder() {
    ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SYSTEM_FILE_OPEN, reinterpret_cast<void *>(&RecordingOpen)), 0u);
  }
  std::vector<std::string> OpenedPaths() const {
    std::vector<std::string> paths;
    for (const OpenCall &c : calls()) paths.push_back(c.path);
    return paths;
  }

  ScratchFolder scratch;
};

TEST_F(FileHooksTest, BuiltInOpenModesAndDiagnostics) {
  DiagnosticRecorder diagnostics;
  const std::string path = scratch / "f";
  FILE *file = KiFileOpen(path.c_str(), KI_FILE_WRITE);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(KiFileWrite(file, "ab", 1, 2), 0u);
  ASSERT_EQ(KiFileClose(file), 0u);
  // The three opens build on one another: write gives "ab", append makes it "abc", and the update
  // open keeps the content and starts at offset 0, so the X replaces the a.
  file = KiFileOpen(path.c_str(), KI_FILE_APPEND);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(KiFileWrite(file, "c", 1, 1), 0u);
  ASSERT_EQ(KiFileClose(file), 0u);
  file = KiFileOpen(path.c_str(), KI_FILE_READ | KI_FILE_UPDATE);  // "rb+"
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(KiFileWrite(file, "X", 1, 1), 0u);
  ASSERT_EQ(KiFileClose(file), 0u);
  EXPECT_EQ(ReadFile(path), "Xbc");
  EXPECT_TRUE(diagnostics.Seen().empty());

  // The parent folder does not exist, so even the writing and appending modes, which could create
  // a file, must fail.
  const std::string missing = scratch / "no/such";
  struct Case {
    KtNat32 flags;
    KtInt32 number;
  } failures[] = {{KI_FILE_READ, 362}, {KI_FILE_WRITE, 363}, {KI_FILE_APPEND, 364}};
  for (const Case &c : failures) {
    diagnostics.Seen().clear();
    EXPECT_EQ(KiFileOpen(missing.c_str(), c.flags), nullptr);
    ASSERT_EQ(diagnostics.Seen().size(), 1u) << c.flags;
    const velum_test::Diagnostic &d = diagnostics.Seen()[0];
    EXPECT_EQ(d.number, c.number);
    EXPECT_EQ(d.status, KI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(d.module, KI_MODULE_SYSTEM);
    ASSERT_EQ(d.texts.size(), 1u);
    EXPECT_EQ(d.texts[0], missing);
    diagnostics.Seen().clear();
    // The quiet flag silences the diagnostic but does not change the result.
    EXPECT_EQ(KiFileOpen(missing.c_str(), c.flags | KI_FILE_QUIET), nullptr);
    EXPECT_TRUE(diagnostics.Seen().empty());
  }

  diagnostics.Seen().clear();
  // The file exists, so it is the flags value that is refused. Diagnostic 365 carries that value
  // in its first cell, apart from 362 to 364, which report failed opens in a known mode.
  EXPECT_EQ(KiFileOpen(path.c_str(), 4), nullptr);
  ASSERT_EQ(diagnostics.With(365).size(), 1u);
  EXPECT_EQ(diagnostics.With(365)[0].cells.at(0).value.i32, 4);
  EXPECT_EQ(KiFileOpen("", KI_FILE_READ), nullptr);
  EXPECT_EQ(KiFileOpen(nullptr, KI_FILE_READ), nullptr);

  diagnostics.Seen().clear();
  EXPECT_EQ(KiFileClose(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(diagnostics.With(917).size(), 1u);
}

TEST_F(FileHooksTest, BackslashPathTriedAsGivenThenWithSlashes) {
  ASSERT_EQ(KiDirectoryCreate((scratch / "data").c_str()), 0u);
  WriteFile(scratch / "data/x.png", "slash");
  // On a POSIX system the backslash is an ordinary character in a name, so this path first means a
  // file called "data\x.png" in the scratch folder. No such file exists yet, and the open falls
  // back to data/x.png.
  const std::string windows = scratch.path() + "/data\\x.png";
  FILE *file = KiFileOpen(windows.c_str(), KI_FILE_READ);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadRest(file), "slash");
  KiFileClose(file);

  // Now both files exist with different content, so what is read shows which path was tried first.
  WriteFile(windows, "as given");  // a name holding a backslash wins
  file = KiFileOpen(windows.c_str(), KI_FILE_READ);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadRest(file), "as given");
  KiFileClose(file);
}

TEST_F(FileHooksTest, ContextReachesTheHookAndTheBuiltInResetsIt) {
  EXPECT_EQ(KiFileGetContext(), 0u);
  InstallRecorder();
  WriteFile(scratch / "img", "i");
  // The context is set ahead of the open and holds for that one attempt; it has to be set again
  // for each later open.
  ASSERT_EQ(KiFileSetContext(KI_FILE_CONTEXT_TEXTURE), 0u);
  EXPECT_EQ(KiFileGetContext(), KI_FILE_CONTEXT_TEXTURE);
  FILE *file = KiFileOpen((scratch / "img").c_str(), KI_FILE_READ);
  ASSERT_NE(file, nullptr);
  KiFileClose(file);
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].context, KI_FILE_CONTEXT_TEXTURE);
  EXPECT_EQ(calls()[0].flags, KI_FILE_READ);
  EXPECT_EQ(KiFileGetContext(), 0u);  // reset after the attempt

  // Here the context travels with the call, so no separate set is needed beforehand.
  file = KiFileOpenExtended((scratch / "img").c_str(), KI_FILE_READ, KI_FILE_CONTEXT_UNIFORMS_IMAGE);
  ASSERT_NE(file, nullptr);
  KiFileClose(file);
  EXPECT_EQ(calls().back().context, KI_FILE_CONTEXT_UNIFORMS_IMAGE);
}

// An application hook serves files from its own storage; null brings back the built-in.
TEST_F(FileHooksTest, ReplacedOpenHookAndRestoreWithNull) {
  // The memory stream reads straight from this string, so it must outlive the hook call. It is
  // static also because a lambda that captures nothing, the kind that converts to a function
  // pointer, could not reach a local variable.
  static std::string served;
  KtFileOpenFunc memory_open = [](const char *path, KtNat32 flags, KtNat32) -> FILE * {
    // The mask removes extra bits before the mode is compared. Searches open with the quiet flag
    // added to read, and would be turned away if the whole flags value were compared.
    if (strncmp(path, "mem:", 4) != 0 || (flags & KI_FILE_MODE_MASK) != KI_FILE_READ) return nullptr;
    served = path + 4;
    return fmemopen(served.data(), served.size(), "rb");
  };
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SYSTEM_FILE_OPEN, reinterpret_cast<void *>(memory_open)), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SYSTEM_FILE_OPEN), reinterpret_cast<void *>(memory_open));
  FILE *file = KiFileOpen("mem:hello", KI_FILE_READ);
  ASSERT_NE(file, nullptr);
  // One byte more than is read, and zeroed, so that the five characters form a terminated string.
  char text[6] = {};
  EXPECT_EQ(KiFileRead(file, text, 1, 5), 0u);
  EXPECT_STREQ(text, "hello");
  // A memory stream cannot grow: a seek past its end fails.
  EXPECT_EQ(KiFileSeek(file, 50, KI_SEEK_START), KI_STATUS_FAIL);
  EXPECT_EQ(KiFileClose(file), 0u);
  WriteFile(scratch / "real", "disk");
  // The file is on disk, but a null from the installed hook is final: there is no second try with
  // the built-in.
  EXPECT_EQ(KiFileOpen((scratch / "real").c_str(), KI_FILE_READ), nullptr);  // the hook decides

  // Searches open through the hook as well.
  const char *found = "untouched";
  EXPECT_EQ(KiFileSearch("mem:abc", nullptr, &found, 0), 0u);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found, "mem:abc");

  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SYSTEM_FILE_OPEN, nullptr), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SYSTEM_FILE_OPEN), reinterpret_cast<void *>(builtin_open()));
  EXPECT_EQ(KiFileOpen("mem:hello", KI_FILE_READ | KI_FILE_QUIET), nullptr);
  file = KiFileOpen((scratch / "real").c_str(), KI_FILE_READ);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadRest(file), "disk");
  EXPECT_EQ(KiFileClose(file), 0u);
}

TEST_F(FileHooksTest, ReplacedCloseAndSearchHooks) {
  static int closes;
  // Reset at the start because the static keeps its count if the test is run again in the same
  // process.
  closes = 0;
  KtFileCloseFunc counting_close = [](FILE *f) -> KtStatus {
    ++closes;
    return f ? (fclose(f) == 0 ? 0u : 2u) : 2u;
  };
  // Ignores its arguments and hands out a string literal, which stays valid after the call. The
  // fixed answer shows that the result comes from this hook and not from a real search.
  KtFileSearchFunc fixed_search = [](const char *, const char *, const char **found, KtNat32) -> KtStatus {
    *found = "/from/the/application";
    return 0;
  };
  // Kept so that the end of the test can check that null restores these same functions.
  void *builtin_close = KiCallBackGet(KI_CALL_BACK_SYSTEM_FILE_CLOSE);
  void *builtin_search = KiCallBackGet(KI_CALL_BACK_SYSTEM_FILE_SEARCH);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SYSTEM_FILE_CLOSE, reinterpret_cast<void *>(counting_close)), 0u);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SYSTEM_FILE_SEARCH, reinterpret_cast<void *>(fixed_search)), 0u);
  WriteFile(scratch / "c", "c");
  FILE *file = KiFileOpen((scratch / "c").c_str(), KI_FILE_READ);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(KiFileClose(file), 0u);
  EXPECT_EQ(closes, 1);
  const char *found = nullptr;
  EXPECT_EQ(KiFileSearch("x", "a;b", &found, 0), 0u);
  EXPECT_STREQ(found, "/from/the/application");

  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SYSTEM_FILE_CLOSE, nullptr), 0u);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SYSTEM_FILE_SEARCH, nullptr), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SYSTEM_FILE_CLOSE), builtin_close);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SYSTEM_FILE_SEARCH), builtin_search);
  // The pointer still holds the application's answer at this point, so the null checked next was
  // written by the search.
  EXPECT_EQ(KiFileSearch("x", "a;b", &found, 0), 0u);
  EXPECT_EQ(found, nullptr);  // the built-in finds nothing there
}

TEST_F(FileHooksTest, SearchOrderAndResult) {
  for (const char *dir : {"dirA", "dirB"}) ASSERT_EQ(KiDirectoryCreate((scratch / dir).c_str()), 0u);
  WriteFile(scratch / "dirB/name", "b");
  // One folder is given without a final slash and the other with one. A separator is added only
  // where it is missing, giving "dirA/name" and "dirB/name" with no doubled slash.
  const std::string a = scratch / "dirA", b = scratch / "dirB/";
  const std::string search = a + ";" + b;
  InstallRecorder();
  // Set once for the whole search, although a plain open uses the context up. The loop below
  // checks that the second candidate still receives it.
  ASSERT_EQ(KiFileSetContext(KI_FILE_CONTEXT_BUMP_SOURCE), 0u);

  const char *found = nullptr;
  ASSERT_EQ(KiFileSearch("name", search.c_str(), &found, 0), 0u);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), b + "name");
  EXPECT_EQ(OpenedPaths(), (std::vector<std::string>{a + "/name", b + "name"}));
  for (const OpenCall &c : calls()) {
    EXPECT_EQ(c.flags, KI_FILE_READ | KI_FILE_QUIET);
    EXPECT_EQ(c.context, KI_FILE_CONTEXT_BUMP_SOURCE);  // each candidate, not only the first
  }

  // Flag 1: the bare name comes first.
  calls().clear();
  ASSERT_EQ(KiFileSearch("name", search.c_str(), &found, 1), 0u);
  EXPECT_EQ(OpenedPaths(), (std::vector<std::string>{"name", a + "/name", b + "name"}));

  // Nothing found: 0 and no result.
  calls().clear();
  found = "stale";
  EXPECT_EQ(KiFileSearch("other", search.c_str(), &found, 0), 0u);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(calls().size(), 2u);

  // No search path: only the name.
  calls().clear();
  const std::string full = scratch / "dirB/name";
  ASSERT_EQ(KiFileSearch(full.c_str(), nullptr, &found, 0), 0u);
  EXPECT_EQ(std::string(found ? found : ""), full);
  EXPECT_EQ(OpenedPaths(), std::vector<std::string>{full});

  // The last result may itself be the name searched for.
  const char *again = nullptr;
  // The name passed in is the pointer the previous search returned. The search must therefore be
  // done with the name before it replaces or releases its last result.
  ASSERT_EQ(KiFileSearch(found, nullptr, &again, 0), 0u);
  EXPECT_EQ(std::string(again ? again : ""), full);

  found = "stale";
  // An empty name is an error, unlike a name that is merely not found, which gives 0. Both cases
  // clear the result pointer, so a stale value cannot be taken for an answer.
  EXPECT_EQ(KiFileSearch("", search.c_str(), &found, 0), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(KiFileSearch(nullptr, search.c_str(), &found, 0), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(FileHooksTest, EmptySearchEntriesNeverMeanTheRoot) {
  InstallRecorder();
  const std::string dir = scratch / "d";
  // Split at the semicolons this gives five entries: empty, the folder, empty, the folder with a
  // slash, empty. Joining an empty entry with a slash would produce "/etc/passwd". Two entries
  // remain; they lead to the same path, and it is tried twice because duplicates are not removed.
  const std::string search = ";" + dir + ";;" + dir + "/;";
  const char *found = nullptr;
  ASSERT_EQ(KiFileSearch("etc/passwd", search.c_str(), &found, 0), 0u);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(OpenedPaths(), (std::vector<std::string>{dir + "/etc/passwd", dir + "/etc/passwd"}));
  for (const std::string &p : OpenedPaths()) EXPECT_NE(p, "/etc/passwd");

  calls().clear();
  // With nothing but empty entries no open is made at all. The bare name is not tried either,
  // unlike a search with a null path.
  ASSERT_EQ(KiFileSearch("etc/passwd", ";;;", &found, 0), 0u);
  EXPECT_EQ(found, nullptr);
  EXPECT_TRUE(calls().empty());
}

// ---- growth limit of a seek past the end ----

using SeekGrowthTest = velum_test::EngineTest;

// An offset taken from a crafted file must not fill the disk: growth past
// the end stops at the limit, with a diagnostic, and the file is untouched.
TEST_F(SeekGrowthTest, GrowthPastTheLimitFailsAndLeavesTheFile) {
  KtData limit = kv_cell(KI_TYPE_NAT32);
  ASSERT_EQ(KiControlGet(KI_CONTROL_SYSTEM_SEEK_GROWTH_LIMIT, &limit), 0u);
  EXPECT_EQ(limit.value.n32, 1u << 30);  // 1 GiB beyond the end unless set

  ScratchFolder scratch;
  const std::string path = scratch / "data";
  WriteFile(path, "0123456789");
  FILE *file = fopen(path.c_str(), "rb+");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(KiFileSeek(file, 3, KI_SEEK_START), 0u);

  DiagnosticRecorder diagnostics;
  // One byte past the default limit: nothing is written.
  EXPECT_EQ(KiFileSeek(file, 10 + (1 << 30) + 1, KI_SEEK_START), KI_STATUS_FAIL);
  // From position 3 the target is 2147483650, which no longer fits a signed 32-bit integer, so the
  // sum needs a wider type. A wrapped, negative target would be refused for another reason and
  // would not add the second diagnostic counted below.
  EXPECT_EQ(KiFileSeek(file, INT32_MAX, KI_SEEK_CURRENT), KI_STATUS_FAIL);
  EXPECT_EQ(KiFileTell(file), 3);
  ASSERT_EQ(diagnostics.With(KI_DIAGNOSTIC_SYSTEM_SEEK_TOO_FAR).size(), 2u);
  const velum_test::Diagnostic d = diagnostics.With(KI_DIAGNOSTIC_SYSTEM_SEEK_TOO_FAR)[0];
  EXPECT_EQ(d.module, KI_MODULE_SYSTEM);
  EXPECT_TRUE(KI_FAILED(d.status));
  ASSERT_EQ(d.cells.size(), 3u);
  // The cells hold the target offset, 10 + 1073741824 + 1 = 1073741835, then the current size,
  // then the limit. The first two are doubles, which hold whole numbers of this size exactly.
  EXPECT_EQ(d.cells[0].value.f64, 10.0 + (1 << 30) + 1);
  EXPECT_EQ(d.cells[1].value.f64, 10.0);
  EXPECT_EQ(d.cells[2].value.n32, 1u << 30);

  // A smaller limit: growth up to it works, one byte more does not.
  KtData small = kv_cell_nat32(6);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SYSTEM_SEEK_GROWTH_LIMIT, &small), 0u);
  // Growth is measured from the end of the file as it is now: 16 - 10 = 6 just meets the limit.
  // The file is then 16 bytes long, so 22 would be the furthest next target and 23 is refused.
  ASSERT_EQ(KiFileSeek(file, 16, KI_SEEK_START), 0u);
  EXPECT_EQ(KiFileSeek(file, 23, KI_SEEK_START), KI_STATUS_FAIL);
  EXPECT_EQ(KiFileTell(file), 16);
  ASSERT_EQ(KiFileWrite(file, "Z", 1, 1), 0u);
  fclose(file);
  // The Z went to offset 16, right after the six zero bytes. A refused seek that had written
  // anything would have made the file longer than these 17 bytes.
  EXPECT_EQ(ReadFile(path), std::string("0123456789") + std::string(6, '\0') + "Z");
}

}  // namespace
