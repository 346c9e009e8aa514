// Running out of memory in the legacy object stream: an image is written by
// reference into a memory stream with every allocation refused in turn
// (opening the stream included), and stored bytes are read back with every
// allocation of the read refused in turn, by type and as whatever comes. Each refusal must end in a
// failure status with every heap block given back; the image written and
// the stored bytes must stay as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ki/control.h"
#include "ki/data.h"
#include "ki/data_object.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/object_stream.h"
#include "ki/object_stream_ids.h"
#include "ki/stream.h"
#include "support/allocation_failure.h"
#include "support/engine_fixture.h"
#include "support/image_support.h"

namespace {

using velum_test::AllocationSweepRun;
using velum_test::ForEachAllocationFailure;

constexpr KtNat32 kImageByReference = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_IMAGE;
constexpr KtNat32 kOrder = KI_STREAM_NETWORK_ORDER;

class ObjectStreamAllocationFailures : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryObject), 0u);
  }
  void SetUp() override {
    EngineTest::SetUp();
    KtData codec{};  // lossless, so that pixels compare
    codec.type = KI_TYPE_ENUM;
    codec.value.n32 = KI_IMAGE_CODEC_ZLIB;
    ASSERT_EQ(KiControlSet(KI_CONTROL_OBJECT_IMAGE_CODEC, &codec), 0u);
  }
  // The bytes of a stream holding the image; empty when the write failed.
  static KtStatus Write(KtImage *image, std::vector<KtNat8> *bytes) {
    _KtStream *stream = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | kOrder);
    if (!stream) return KI_STATUS_NO_MEMORY;
    KtStatus status = KiDataObjectWrite(kImageByReference, &image, stream);
    const auto *start = static_cast<const KtNat8 *>(KvStreamMemoryStart(stream));
    if (!KI_FAILED(status) && start) bytes->assign(start, start + KvStreamLength(stream));
    return status | KiStreamClose(stream, KI_TRUE);
  }
  // Reads the image back with KiDataObjectRead, or with KiDataObjectReadAny
  // when any is set (which must give nothing back when it fails).
  static KtStatus Read(const std::vector<KtNat8> &bytes, KtImage **image, bool any = false) {
    *image = nullptr;
    auto *copy = static_cast<KtNat8 *>(KiAllocate(bytes.size()));
    if (!copy) return KI_STATUS_NO_MEMORY;
    std::memcpy(copy, bytes.data(), bytes.size());
    _KtStream *stream = KiStreamOpenMemory(copy, static_cast<KtNat32>(bytes.size()), KI_STREAM_READ | kOrder);
    if (!stream) {
      KiDeallocate(copy);
      return KI_STATUS_NO_MEMORY;
    }
    KtStatus status = 0;
    if (any) {
      KtNat32 word = 0;
      void *object = nullptr;
      status = KiDataObjectReadAny(&word, &object, stream);
      if (KI_FAILED(status)) EXPECT_EQ(object, nullptr) << "a failed read handed out its object";
      else *image = static_cast<KtImage *>(object);
    } else {
      status = KiDataObjectRead(kImageByReference, image, stream);
    }
    return status | KiStreamClose(stream, KI_TRUE);
  }
};

TEST_F(ObjectStreamAllocationFailures, EveryRefusedWriteFailsAndLeavesTheImageWhole) {
  KtImage *image = velum_test::PatternImage(7, 3);
  KtImage *reference = velum_test::PatternImage(7, 3);
  ASSERT_TRUE(image && reference);
  std::vector<KtNat8> bytes;
  const size_t points = ForEachAllocationFailure([&](AllocationSweepRun &run) {
    bytes.clear();
    run.Armed([&] { return Write(image, &bytes); });
    EXPECT_TRUE(velum_test::SamePixels(image, reference));
  });
  EXPECT_GT(points, 0u);
  KtImage *back = nullptr;  // the last, unrefused write
  EXPECT_EQ(Read(bytes, &back), 0u);
  EXPECT_TRUE(velum_test::SamePixels(back, reference));
  if (back) KiImageDestroy(back);
  KiImageDestroy(reference);
  KiImageDestroy(image);
}

TEST_F(ObjectStreamAllocationFailures, EveryRefusedReadFailsAndLeavesTheBytesAsTheyWere) {
  KtImage *image = velum_test::PatternImage(7, 3);
  ASSERT_NE(image, nullptr);
  std::vector<KtNat8> bytes;
  ASSERT_EQ(Write(image, &bytes), 0u);
  const std::vector<KtNat8> stored = bytes;
  for (bool any : {false, true}) {
    SCOPED_TRACE(any ? "KiDataObjectReadAny" : "KiDataObjectRead");
    const size_t points = ForEachAllocationFailure([&](AllocationSweepRun &run) {
      KtImage *back = nullptr;
      run.Armed([&] { return Read(bytes, &back, any); });
      if (!run.refused()) {
        EXPECT_TRUE(velum_test::SamePixels(back, image));
      }
      if (back) KiImageDestroy(back);
      EXPECT_EQ(bytes, stored);
    });
    EXPECT_GT(points, 0u);
  }
  KiImageDestroy(image);
}

}  // namespace
