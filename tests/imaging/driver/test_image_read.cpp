// Reading image files through registered file drivers: a test format
// (suffixes ".tst" and ".tstx", magic "TST1", then width, height and RGB bytes) and a
// format found only by probing (magic "PRB1"). Files are written by the
// test byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/files_support.h"
#include "system/kit/cells.h"

namespace {

using velum_test::DiagnosticLog;
using velum_test::DiagnosticRecorder;

std::vector<std::string> g_reads;  // "<driver>:test" and "<driver>:data"

// Reads the header at the file's position: the magic, then width and height bytes.
bool Header(FILE *f, const char *magic, KtNat32 *width, KtNat32 *height) {
  unsigned char h[6];
  if (!f || std::fread(h, 1, 6, f) != 6 || std::memcmp(h, magic, 4) != 0) return false;
  *width = h[4], *height = h[5];
  return true;
}

constexpr KtInt32 kTestCodec = 40;

// A file driver of one format; Accepts = false makes one that recognises nothing.
template <char Tag, bool Accepts>
struct FileDriver {
  static constexpr const char *kMagic = Tag == 'p' ? "PRB1" : "TST1";
  static const char *Name() { static const char n[] = {'d', 'r', 'v', Tag, 0}; return n; }
  static KtStatus input_test(KtImage *im) {
    g_reads.push_back(std::string(1, Tag) + ":test");
    KtNat32 w = 0, h = 0;
    if (!Accepts || !Header(im->FilePtr, kMagic, &w, &h)) return KI_STATUS_FAIL;
    im->Width = w, im->Height = h;
    return 0;
  }
  static KtStatus input_data(KtImage *im) {
    g_reads.push_back(std::string(1, Tag) + ":data");
    KtNat32 w = 0, h = 0;
    std::fseek(im->FilePtr, 0, SEEK_SET);
    if (!Header(im->FilePtr, kMagic, &w, &h)) return KI_STATUS_FAIL;
    return std::fread(im->Data, 1, size_t{w} * h * 3, im->FilePtr) == size_t{w} * h * 3 ? 0 : KI_STATUS_FAIL;
  }
  static KtStatus control_get(KtNat32 control, KtData *cell) {
    if (control == KI_CONTROL_DRIVER_FILE_SUFFIX && Tag != 'p') {
      // A leading dot and case do not count; a list holds each spelling.
      *cell = kv_cell_string(Tag == 't' ? ".Tst;.tstx" : "tst");
      return 0;
    }
    return KI_STATUS_FAIL;
  }
  static KtStatus call_back(KtNat32 set, KtNat32 op, KtFunc *f) {
    if (set) return 0;
    *f = op == KI_DRIVER_OP_INPUT_TEST ? reinterpret_cast<KtFunc>(&input_test)
         : op == KI_DRIVER_OP_INPUT_DATA ? reinterpret_cast<KtFunc>(&input_data) : nullptr;
    return 0;
  }
  static KtStatus entry(KtNat32 query, KtData *answer) {
    switch (query) {
      case KI_QUERY_NAME: *answer = kv_cell_string(Name()); return 0;
      case KI_QUERY_CALL_BACK: *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&call_back)); return 0;
      case KI_QUERY_CONTROL_GET: *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&control_get)); return 0;
      default: return KI_STATUS_FAIL;
    }
  }
};

using Refuser = FileDriver<'r', false>;  // suffix "tst", recognises nothing; registered last, so asked first
using Tst = FileDriver<'t', true>;
using Probe = FileDriver<'p', true>;

// The test format's codec: the file's bytes decode to its pixels.
KtStatus DecodeFile(const void *block, KtNat32 size, KtImage *image, KtNat32 bytes) {
  if (size < 6 + bytes || !image->Data) return KI_STATUS_FAIL;
  std::memcpy(image->Data, static_cast<const KtNat8 *>(block) + 6, bytes);
  return 0;
}

class ImageReadTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u); }
  void SetUp() override {
    EngineTest::SetUp();
    KtData quiet = kv_cell_word(KI_TYPE_BITFIELD, 1);  // registering a driver does not make it current
    KiControlSet(KI_CONTROL_DRIVER_MODE, &quiet);
    // The reader asks the newest first: Refuser, Tst, Probe.
    for (KtDriverEntry e : {&Probe::entry, &Tst::entry, &Refuser::entry}) drivers_.push_back(KiDriverCreate(e));
    ASSERT_EQ(KiImageCodecSetCallBack(kTestCodec, nullptr, DecodeFile), 0u);
    ASSERT_EQ(KvImageCodecSetDriverName(kTestCodec, "drvt"), 0u);
    ASSERT_EQ(KvImageCodecSetProperties(kTestCodec, KI_IMAGE_CODEC_KEEP_COMPRESSED | KI_IMAGE_CODEC_DEFERRABLE), 0u);
    g_reads.clear();
  }
  void TearDown() override {
    for (KtDriver d : drivers_) KiDriverDestroy(d);
    EngineTest::TearDown();
  }
  // A file of the format, 2 x 2 pixels with bytes 10, 11, ...
  std::string Write(const std::string &name, const char *magic = "TST1") {
    const std::string path = folder_ / name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(magic, 1, 4, f);
    const unsigned char size[2] = {2, 2};
    std::fwrite(size, 1, 2, f);
    for (int i = 0; i < 12; ++i) std::fputc(10 + i, f);
    std::fclose(f);
    return path;
  }
  static bool PixelsAreTheFiles(const KtImage *im) {
    if (!im || !im->Data || im->Width != 2 || im->Height != 2) return false;
    for (int i = 0; i < 12; ++i)
      if (static_cast<const KtNat8 *>(im->Data)[i] != 10 + i) return false;
    return true;
  }
  static void Set(KtNat32 control, KtBoolean on) {
    KtData cell = kv_cell_boolean(on);
    ASSERT_EQ(KiControlSet(control, &cell), 0u);
  }

  velum_test::ScratchFolder folder_;
  std::vector<KtDriver> drivers_;
};

TEST_F(ImageReadTest, DriversAreChosenBySuffixThenByProbing) {
  struct Case {
    const char *name, *magic;
    std::vector<std::string> reads;
  } const cases[] = {
      // The refuser's suffix matches but it declines; probing starts again from the first driver.
      {"PIC.TST", "TST1", {"r:test", "t:test", "t:data"}},
      {"pic.TSTX", "TST1", {"t:test", "t:data"}},                     // the list's second spelling
      {"pic.tstxy", "TST1", {"r:test", "t:test", "t:data"}},          // listed by no driver: probing
      {"ab", "PRB1", {"r:test", "t:test", "p:test", "p:data"}},       // no suffix
      {"d.tst/pic", "TST1", {"r:test", "t:test", "t:data"}},          // a folder's dot is no suffix
      {"pic.tst", "PRB1", {"r:test", "t:test", "r:test", "t:test", "p:test", "p:data"}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    g_reads.clear();
    KtImage *im = KiImageRead(Write(k.name, k.magic).c_str());
    EXPECT_TRUE(PixelsAreTheFiles(im));
    EXPECT_EQ(g_reads, k.reads);
    if (im) {
      EXPECT_EQ(im->FilePtr, nullptr);
      EXPECT_EQ(std::string(im->FileName), folder_ / k.name);
    }
    KiImageDestroy(im);
  }
}

TEST_F(ImageReadTest, FailuresNameTheFileAndLeaveNothing) {
  DiagnosticRecorder recorder;
  EXPECT_EQ(KiImageRead((folder_ / "absent.tst").c_str()), nullptr);
  EXPECT_EQ(DiagnosticLog::Numbered(517).size(), 1u);
  EXPECT_EQ(KiImageRead(Write("junk.tst", "JUNK").c_str()), nullptr);
  ASSERT_EQ(DiagnosticLog::Numbered(518).size(), 1u);
  EXPECT_EQ(DiagnosticLog::Numbered(518)[0].Text(0), folder_ / "junk.tst");
}

TEST_F(ImageReadTest, TheCallersFileStaysOpenAndUnnamedImagesAreUnknown) {
  FILE *f = std::fopen(Write("open.tst").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  KtImage *im = KiImageReadFromFile(f, nullptr);
  ASSERT_TRUE(PixelsAreTheFiles(im));
  EXPECT_STREQ(im->FileName, "UNKNOWN");
  EXPECT_EQ(std::fseek(f, 0, SEEK_SET), 0) << "still open";
  EXPECT_EQ(std::fgetc(f), 'T');
  std::fclose(f);
  KiImageDestroy(im);
}

TEST_F(ImageReadTest, DeferredAndKeptFiles) {
  const std::string path = Write("lazy.tst");
  Set(KI_CONTROL_DRIVER_DEFER_DECODE, KI_TRUE);
  KtImage *lazy = KiImageRead(path.c_str());
  ASSERT_NE(lazy, nullptr);
  EXPECT_EQ(lazy->Data, nullptr);
  EXPECT_EQ(lazy->CompressedSize, 18u) << "the file's exact size";
  EXPECT_EQ(lazy->CodecId, KtNat32(kTestCodec));
  EXPECT_EQ(g_reads, (std::vector<std::string>{"r:test", "t:test"})) << "no input data: decoding waits";
  ASSERT_EQ(KiImageDataBegin(lazy), 0u);
  EXPECT_TRUE(PixelsAreTheFiles(lazy));
  KiImageDestroy(lazy);

  // Keep-compressed alone: pixels and bytes; the first access pair drops the pixels.
  Set(KI_CONTROL_DRIVER_DEFER_DECODE, KI_FALSE);
  Set(KI_CONTROL_DRIVER_KEEP_COMPRESSED, KI_TRUE);
  KtImage *kept = KiImageRead(path.c_str());
  ASSERT_TRUE(PixelsAreTheFiles(kept));
  EXPECT_EQ(kept->CompressedSize, 18u);
  ASSERT_EQ(KiImageDataBegin(kept), 0u);
  ASSERT_EQ(KiImageDataEnd(kept), 0u);
  EXPECT_EQ(kept->Data, nullptr);
  EXPECT_NE(kept->CompressedData, nullptr);
  KiImageDestroy(kept);

  // A file past the byte limit is refused before it is read whole.
  Set(KI_CONTROL_DRIVER_DEFER_DECODE, KI_TRUE);
  KtData limit = kv_cell_nat32(17);
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_IMAGE_BYTE_LIMIT, &limit), 0u);
  DiagnosticRecorder recorder;
  EXPECT_EQ(KiImageRead(path.c_str()), nullptr);
  EXPECT_EQ(DiagnosticLog::Numbered(518).size(), 1u);
}

}  // namespace
