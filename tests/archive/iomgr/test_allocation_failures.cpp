// Running out of memory in the object I/O manager: an image is written to a
// file with every allocation of the write refused in turn, in the legacy
// and the archive format, and a stored file of each format is read back
// with every allocation of the read refused in turn. Each refusal
// must end in a failure status with every heap block given back, the image
// written must stay as it was, and the file read must still read whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ki/control.h"
#include "ki/crypto.h"
#include "ki/data.h"
#include "ki/file.h"
#include "ki/image.h"
#include "ki/io_manager.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "ki/object_stream.h"
#include "ki/object_stream_ids.h"
#include "support/allocation_failure.h"
#include "support/engine_fixture.h"
#include "support/files_support.h"
#include "support/image_support.h"

namespace {

using velum_test::AllocationSweepRun;
using velum_test::ForEachAllocationFailure;

class IoManagerAllocationFailures : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_DRIVER, KI_MODULE_KVAIO, KI_MODULE_OBJECT, KI_MODULE_IOMGR, KI_MODULE_CRYPTO}), 0u);
  }
  void SetUp() override {
    EngineTest::SetUp();
    // Lossless in both formats, so that pixels compare.
    ASSERT_EQ(SetEnum(KI_CONTROL_OBJECT_IMAGE_CODEC, KI_IMAGE_CODEC_ZLIB), 0u);
    ASSERT_EQ(SetEnum(KI_CONTROL_KVA_IMAGE_CODEC, KI_IMAGE_CODEC_ZLIB), 0u);
  }
  static KtStatus SetEnum(KtNat32 control, KtNat32 value) {
    KtData cell{};
    cell.type = KI_TYPE_ENUM;
    cell.value.n32 = value;
    return KiControlSet(control, &cell);
  }
  static KtStatus SetMode(KtNat32 mode) { return SetEnum(KI_CONTROL_IOMGR_MODE, mode); }
  // Opens, writes and closes: the whole of a client's write.
  static KtStatus Write(const std::string &path, KtImage *image) {
    FILE *out = KiFileOpen(path.c_str(), KI_FILE_WRITE);
    if (!out) return KI_STATUS_FAIL;
    KtObjectRecord record{};
    record.type = KI_DATA_OBJECT_IMAGE;
    record.payload.pointer = image;
    KtStatus status = KiObjectOpen(out, KI_OBJECT_OPEN_WRITE);
    if (!KI_FAILED(status)) status |= KiObjectWrite(out, &record);
    status |= KiObjectClose(out);
    return status | KiFileClose(out);
  }
  // Reads the first object of path; *image is the image read, if any.
  static KtStatus Read(const std::string &path, KtImage **image) {
    *image = nullptr;
    FILE *in = KiFileOpen(path.c_str(), KI_FILE_READ);
    if (!in) return KI_STATUS_FAIL;
    KtObjectRecord record{};
    KtStatus status = KiObjectOpen(in, KI_OBJECT_OPEN_READ);
    if (!KI_FAILED(status)) status |= KiObjectRead(in, &record);
    status |= KiObjectClose(in);
    if ((record.type & KI_DATA_OBJECT_ID_MASK) == KI_DATA_OBJECT_IMAGE) *image = static_cast<KtImage *>(record.payload.pointer);
    return status | KiFileClose(in);
  }
  velum_test::ScratchFolder folder_;
};

constexpr KtNat32 kModes[] = {KI_IOMGR_MODE_LEGACY, KI_IOMGR_MODE_ARCHIVE};

TEST_F(IoManagerAllocationFailures, EveryRefusedWriteFailsAndLeavesTheImageWhole) {
  KtImage *image = velum_test::PatternImage(6, 5);
  KtImage *reference = velum_test::PatternImage(6, 5);
  ASSERT_TRUE(image && reference);
  for (KtNat32 mode : kModes) {
    SCOPED_TRACE(mode == KI_IOMGR_MODE_LEGACY ? "legacy" : "archive");
    ASSERT_EQ(SetMode(mode), 0u);
    const std::string path = folder_ / "written";
    const size_t points = ForEachAllocationFailure([&](AllocationSweepRun &run) {
      run.Armed([&] { return Write(path, image); });
      EXPECT_TRUE(velum_test::SamePixels(image, reference));
    });
    EXPECT_GT(points, 0u);
    ASSERT_EQ(SetMode(KI_IOMGR_MODE_BOTH), 0u);
    KtImage *back = nullptr;  // the last, unrefused write made a whole file
    EXPECT_EQ(Read(path, &back), 0u);
    EXPECT_TRUE(velum_test::SamePixels(back, reference));
    if (back) KiImageDestroy(back);
  }
  KiImageDestroy(reference);
  KiImageDestroy(image);
}

TEST_F(IoManagerAllocationFailures, EveryRefusedReadFailsAndTheFileStillReads) {
  KtImage *image = velum_test::PatternImage(6, 5);
  ASSERT_NE(image, nullptr);
  for (KtNat32 mode : kModes) {
    SCOPED_TRACE(mode == KI_IOMGR_MODE_LEGACY ? "legacy" : "archive");
    const std::string path = folder_ / "stored";
    ASSERT_EQ(SetMode(mode), 0u);
    ASSERT_EQ(Write(path, image), 0u);
    // Read in the file's own mode: with both back ends active, a refusal
    // in the one that does not read the file is no failure of the read.
    const size_t points = ForEachAllocationFailure([&](AllocationSweepRun &run) {
      KtImage *back = nullptr;
      run.Armed([&] { return Read(path, &back); });
      if (!run.refused()) {
        EXPECT_TRUE(velum_test::SamePixels(back, image));
      }
      if (back) KiImageDestroy(back);
    });
    EXPECT_GT(points, 0u);
  }
  KiImageDestroy(image);
}

}  // namespace
