// The frame every image file driver module answers through: the entry
// queries of each module, the controls' refusals, the call-back's instance
// rule, the null driver "kidrvdum", and how the image reader chooses among
// drivers (a suffix in any case first, then probing newest first).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/dummy_driver.h"
#include "ki/image.h"
#include "ki/jpeg_driver.h"
#include "ki/module.h"
#include "ki/png_driver.h"
#include "ki/tiff_driver.h"
#include "ki/bmp_driver.h"
#include "ki/tga_driver.h"
#include "support/engine_fixture.h"
#include "support/files_support.h"
#include "system/kit/cells.h"

namespace {

using Entry = KtStatus (*)(KtNat32, KtData *) noexcept;
constexpr const char *kBanner838 = "KERO 8.3.8 (release, build 1)   Built for macintel/osx/gcc4";
constexpr const char *kBanner839 = "KERO 8.3.9 (release, build 3)   Built for macintel/osx/gcc4";

struct Module {
  Entry entry;
  KtNat32 id;
  const char *name;
  KtNat32 version;
  const char *suffix;
  bool makes_driver;
} const kModules[] = {
    {KiEntryDriverTif, 40, "kidrvtif", 0x08038301u, ".tif;.tiff", true},  // each spelling users type
    {KiEntryDriverDummy, 37, "kidrvdum", 0x08038301u, "DUM", false},
    {KiEntryDriverJPG, 79, "kidrvjpg", 0x08039303u, ".jpg;.jpeg", true},
    {KiEntryDriverBmp, 38, "kidrvbmp", 0x08038301u, ".bmp", true},
    {KiEntryDriverTga, 39, "kidrvtga", 0x08039303u, ".tga", true},
    {KiEntryDriverPNG, 168, "kidrvpng", 0x08039303u, ".png", true},
};

class FileDriverFrameTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u);
    for (const Module &m : kModules) ASSERT_EQ(KiInstallModule(m.entry), 0u) << m.name;
  }
};

TEST_F(FileDriverFrameTest, EveryModuleAnswersTheEntryQueries) {
  for (const Module &m : kModules) {
    SCOPED_TRACE(m.name);
    auto ask = [&](KtNat32 query) {
      KtData cell = kv_cell_nat32(12345);
      EXPECT_EQ(m.entry(query, &cell), 0u) << query;
      return cell;
    };
    for (KtNat32 q : {1u, 2u, 5u, 9u, 12u}) EXPECT_EQ(ask(q).type, KtNat32{KI_TYPE_FUNC}) << q;
    EXPECT_EQ(ask(3).type, KtNat32{KI_TYPE_INT32});
    EXPECT_EQ(ask(3).value.i32, 4);
    EXPECT_EQ(ask(4).value.n32, m.id);
    EXPECT_STREQ(ask(6).value.str, m.name);
    EXPECT_STREQ(ask(11).value.str, m.version == 0x08038301u ? kBanner838 : kBanner839);
    EXPECT_EQ(ask(13).value.n32, m.version);
    EXPECT_STREQ(ask(14).value.str, "qemb");
    EXPECT_EQ(ask(15).type, KtNat32{KI_TYPE_NAT32});
    EXPECT_NE(ask(15).value.n32, 0u);
    EXPECT_EQ(ask(16).type, KtNat32{KI_TYPE_BOOLEAN});
    EXPECT_EQ(ask(16).value.n32, 1u);
    for (KtNat32 q : {0u, 7u, 8u, 10u, 17u, 99u})  // only BMP answers update
      EXPECT_EQ(ask(q).type, q == 10 && m.id == 38 ? KtNat32{KI_TYPE_FUNC} : 0u) << q;
    // The call-back of a driver: an instance is refused and nothing
    // written; an operation the driver lacks is null, for the driver model
    // to fill. (The JPEG module answers its coder's ids instead, below.)
    if (m.id != 79) {
      using CallBack = KtStatus (*)(KtNat32, KtNat32, KtFunc *);
      const auto call_back = reinterpret_cast<CallBack>(ask(12).value.ptr);
      const KtFunc sentinel = reinterpret_cast<KtFunc>(&KiImageCreate);
      KtFunc f = sentinel;
      EXPECT_EQ(call_back(1, KI_DRIVER_OP_IMAGE_BEGIN, &f), KI_STATUS_BAD_ARGUMENT);
      EXPECT_EQ(f, sentinel);
      EXPECT_EQ(call_back(0, KI_DRIVER_OP_LINE_PATTERN, &f), 0u);
      EXPECT_EQ(f, nullptr);
    }
    // Controls: the suffix answers, an unknown id and a refused set are 18.
    using Control = KtStatus (*)(KtNat32, KtData *);
    const auto get = reinterpret_cast<Control>(ask(2).value.ptr), set = reinterpret_cast<Control>(ask(1).value.ptr);
    KtData cell{};
    ASSERT_EQ(get(KI_CONTROL_DRIVER_FILE_SUFFIX, &cell), 0u);
    EXPECT_STREQ(cell.value.str, m.suffix);
    EXPECT_EQ(set(KI_CONTROL_DRIVER_FILE_SUFFIX, &cell), KI_STATUS_UNKNOWN_ID);
    EXPECT_EQ(get(KI_CONTROL_DRIVER_WIDTH, &cell), KI_STATUS_UNKNOWN_ID);
    EXPECT_EQ(set(KI_CONTROL_DRIVER_WIDTH, &cell), KI_STATUS_UNKNOWN_ID);
    EXPECT_EQ(KiDriverFindFromName(m.name) != nullptr, m.makes_driver);
  }
  // The JPEG module's own call-backs still reach its coder through the system.
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_JPEG_DRIVER_COMPRESS), reinterpret_cast<void *>(&KiDriverJPGCompress));
}

TEST_F(FileDriverFrameTest, ANullFileSelectsStandardOutput) {
  for (const char *name : {"kidrvtif", "kidrvpng"}) {
    const KtDriver d = KiDriverFindFromName(name);
    ASSERT_NE(d, nullptr) << name;
    KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, stderr);
    ASSERT_EQ(KiDriverSetControl(d, KI_CONTROL_DRIVER_FILE, &cell), 0u);
    ASSERT_EQ(KiDriverGetControl(d, KI_CONTROL_DRIVER_FILE, &cell), 0u);
    EXPECT_EQ(cell.value.ptr, stderr);
    cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
    ASSERT_EQ(KiDriverSetControl(d, KI_CONTROL_DRIVER_FILE, &cell), 0u);
    ASSERT_EQ(KiDriverGetControl(d, KI_CONTROL_DRIVER_FILE, &cell), 0u);
    EXPECT_EQ(cell.value.ptr, stdout) << name;
  }
}

TEST_F(FileDriverFrameTest, TheNullDriverDoesNothingAndReadsNothing) {
  const KtDriver d = KiDriverCreate(KiEntryDriverDummy);
  ASSERT_NE(d, nullptr);
  KtData cell{};
  ASSERT_EQ(KiDriverGetControl(d, KI_CONTROL_DRIVER_FILE_SUFFIX, &cell), 0u);
  EXPECT_STREQ(cell.value.str, "DUM");
  EXPECT_EQ(KiDriverGetControl(d, KI_CONTROL_DRIVER_NAME, &cell), KI_STATUS_UNKNOWN_ID);
  EXPECT_EQ(KiDriverGetControl(d, KI_CONTROL_DRIVER_CAPABILITY, &cell), KI_STATUS_UNKNOWN_ID);
  // Its own control functions: a file is taken and nothing stored, a get
  // leaves the cell as it was.
  using Control = KtStatus (*)(KtNat32, KtData *);
  KtData get{}, set{};
  ASSERT_EQ(KiEntryDriverDummy(KI_QUERY_CONTROL_GET, &get) | KiEntryDriverDummy(KI_QUERY_CONTROL_SET, &set), 0u);
  cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, stderr);
  EXPECT_EQ(reinterpret_cast<Control>(set.value.ptr)(KI_CONTROL_DRIVER_FILE, &cell), 0u);
  KtData left = kv_cell_nat32(77);
  EXPECT_EQ(reinterpret_cast<Control>(get.value.ptr)(KI_CONTROL_DRIVER_FILE, &left), 0u);
  EXPECT_EQ(left.value.n32, 77u);  // left as it was
  KtImage *im = KiImageCreate();
  EXPECT_EQ(KiDriverInputTest(d, im), 258u);
  EXPECT_EQ(KiDriverInputData(d, im), 258u);
  KiImageDestroy(im);
  EXPECT_EQ(KiDriverDisplayBegin(d), 0u);
  EXPECT_EQ(KiDriverImageBegin(d, 0, 9, 0, 9), 0u);
  const KtNat8 row[30] = {};
  EXPECT_EQ(KiDriverScanRGBNat8(d, 0, row), 0u);
  EXPECT_EQ(KiDriverImageEnd(d), 0u);
  EXPECT_EQ(KiDriverImageType(d, 2), 0u);
  EXPECT_EQ(KiDriverDisplayEnd(d), 0u);
  EXPECT_EQ(KiDriverDestroy(d), 0u);
}

// Two drivers that accept the same bytes, made after "kidrvtif".
std::vector<std::string> g_readers;
template <char Tag>
struct Accepting {
  static KtStatus test(KtImage *im) {
    im->Width = im->Height = 1;
    return 0;
  }
  static KtStatus data(KtImage *) {
    g_readers.push_back(std::string(1, Tag));
    return 0;
  }
  static KtStatus call_back(KtNat32 instance, KtNat32 op, KtFunc *f) {
    if (instance) return KI_STATUS_BAD_ARGUMENT;
    *f = op == KI_DRIVER_OP_INPUT_TEST ? reinterpret_cast<KtFunc>(&test)
         : op == KI_DRIVER_OP_INPUT_DATA ? reinterpret_cast<KtFunc>(&data) : nullptr;
    return 0;
  }
  static KtStatus entry(KtNat32 query, KtData *answer) {
    static const char name[] = {'t', 's', 't', Tag, 0};
    *answer = query == KI_QUERY_NAME         ? kv_cell_string(name)
              : query == KI_QUERY_CALL_BACK ? kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&call_back))
                                             : KtData{};
    return 0;
  }
};

TEST_F(FileDriverFrameTest, TheReaderMatchesSuffixesInAnyCaseThenProbesNewestFirst) {
  KtData quiet = kv_cell_word(KI_TYPE_BITFIELD, 1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_MODE, &quiet), 0u);
  const KtDriver older = KiDriverCreate(&Accepting<'a'>::entry), newer = KiDriverCreate(&Accepting<'b'>::entry);
  ASSERT_TRUE(older && newer);
  velum_test::ScratchFolder folder;
  const std::string tiff = folder / "PIC.TIF";
  {
    // A 1 x 1 TIFF from the driver itself.
    FILE *f = std::fopen(tiff.c_str(), "wb");
    const KtDriver t = KiDriverFindFromName("kidrvtif");
    KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, f);
    ASSERT_EQ(KiDriverSetControl(t, KI_CONTROL_DRIVER_FILE, &cell), 0u);
    const KtNat8 px[3] = {1, 2, 3};
    ASSERT_EQ(KiDriverImageBegin(t, 0, 0, 0, 0) | KiDriverScanRGBNat8(t, 0, px) | KiDriverImageEnd(t), 0u);
    std::fclose(f);
  }
  struct Case { const char *name; const char *reader; } const cases[] = {
      {"PIC.TIF", ""},        // the suffix match in upper case picks "kidrvtif" before the newer drivers
      {"pic.jpeg", "b"},      // four letters: probing, the newest first
      {"pic", "b"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_readers.clear();
    FILE *f = std::fopen(tiff.c_str(), "rb");
    KtImage *im = KiImageReadFromFile(f, c.name);
    std::fclose(f);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(g_readers, std::vector<std::string>(*c.reader ? 1 : 0, c.reader));
    if (!*c.reader) {
      EXPECT_EQ(static_cast<const KtNat8 *>(im->Data)[2], 3);  // read by the TIFF driver
    }
    KiImageDestroy(im);
  }
  KiDriverDestroy(older);
  KiDriverDestroy(newer);
}

}  // namespace
