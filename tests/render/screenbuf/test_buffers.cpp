// Screen buffers as a client sees them: defaults and controls with their
// refusals, sub-images and allocation over them, resizing, precision,
// copies, the call-back table, and the render thread's record copy.
#include <gtest/gtest.h>

#include <cmath>

#include "ki/context.h"
#include "ki/control.h"
#include "ki/screen_buffer.h"
#include "screenbuf_fixture.h"
#include "support/threads_support.h"
#include "system/kit/cells.h"

namespace {

using screenbuf_test::BufferTest;
using screenbuf_test::Rect;

// Drives a screen buffer through its public calls and checks both the returned status and the
// state left behind, since a refused call must leave the old state in place. Most tests follow one
// path: size the buffer, perhaps set a sub-image, allocate planes, then change something and read
// it back by control or pixel. Allocation depends on what came before it, because planes cover the
// sub-image in force at that moment. Where a diagnostic is expected, the log is cleared just
// before the call so that the count belongs to it. The last test repeats this from a second engine
// thread that shares the pixels but has its own record.
TEST_F(BufferTest, ANewBufferIsOneByOneWithoutPlanes) {
  EXPECT_EQ(Get(KI_CONTROL_SCREEN_BUFFER_WIDTH).value.n32, 1u);
  EXPECT_EQ(Get(KI_CONTROL_SCREEN_BUFFER_HEIGHT).value.n32, 1u);
  EXPECT_EQ(Get(KI_CONTROL_SCREEN_BUFFER_ACCUM_WEIGHT).value.f32, 0.5f);
  EXPECT_EQ(Get(KI_CONTROL_SCREEN_BUFFER_STENCIL_REF).value.n32, 1u);
  EXPECT_EQ(Get(KI_CONTROL_SCREEN_BUFFER_STENCIL_MASK).value.n32, 255u);
  EXPECT_EQ(Get(KI_CONTROL_SCREEN_BUFFER_STENCIL_PASS_OP).value.n32, KI_SCREEN_BUFFER_STENCIL_SET);
  // Starts at a value the call must overwrite, so the 0 checked below is known to be its answer.
  KtScreenBufferVal planes = 99;
  EXPECT_EQ(KiScreenBufferCheckContents(buffer_, &planes), 0u);
  EXPECT_EQ(planes, 0u);
  KtData v{};
  // Size can be set as a pair but not read as one; width and height are read separately above.
  EXPECT_EQ(KiScreenBufferGetControl(buffer_, KI_CONTROL_SCREEN_BUFFER_SIZE, &v), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(log_.With(725).size(), 1u);
}

TEST_F(BufferTest, MemoryCountsEveryPlanesBytes) {
  // The count includes the buffer's own record, whose size is not fixed here, so it is measured
  // first and later figures are taken relative to it. For the 4 by 2 buffer, the planes add 8 * 21
  // = 168 bytes.
  const KtNat32 record = Get(KI_CONTROL_SCREEN_BUFFER_MEMORY).value.n32;
  Size(4, 2);
  ASSERT_EQ(KiScreenBufferAllocateData(buffer_, KI_SCREEN_BUFFER_ALL_PLANES), 0u);
  // colour 3 floats, alpha and depth 1 float, counter 1 byte, per pixel
  EXPECT_EQ(Get(KI_CONTROL_SCREEN_BUFFER_MEMORY).value.n32, record + 8 * (12 + 4 + 4 + 1));
  // Colour drops from 12 bytes to 3 per pixel, so the planes shrink from 168 to 8 * 12 = 96 bytes.
  ASSERT_EQ(KiScreenBufferSetPrecision(buffer_, KI_SCREEN_BUFFER_RGB, KI_SCREEN_BUFFER_NAT8), 0u);
  EXPECT_EQ(Get(KI_CONTROL_SCREEN_BUFFER_MEMORY).value.n32, record + 8 * (3 + 4 + 4 + 1));
  ASSERT_EQ(KiScreenBufferDeallocateData(buffer_, KI_SCREEN_BUFFER_ALL_PLANES), 0u);
  EXPECT_EQ(Get(KI_CONTROL_SCREEN_BUFFER_MEMORY).value.n32, record);
}

// Status, diagnostic and storing are separate results, and the rows show that they do not always
// go together. An unsupported function value reports an error yet is stored, while setting the
// memory count returns 0, logs a diagnostic and stores nothing. No planes are allocated here; the
// depth, blend and stencil switches refused in this table are accepted in the access tests, where
// planes have been allocated.
TEST_F(BufferTest, ControlsAreStoredOrRefusedWithTheirDiagnostic) {
  struct Case {
    KtNat32 id;
    KtData value;
    KtStatus status;
    KtInt32 diagnostic;  // 0: none
    bool stored;
  } cases[] = {
      {KI_CONTROL_SCREEN_BUFFER_ACCUMULATE, kv_cell_boolean(KI_TRUE), 0, 0, true},
      {KI_CONTROL_SCREEN_BUFFER_ACCUM_WEIGHT, kv_cell_float(0.25f), 0, 0, true},
      {KI_CONTROL_SCREEN_BUFFER_STENCIL_REF, kv_cell_word(KI_TYPE_NAT8, 7), 0, 0, true},
      {KI_CONTROL_SCREEN_BUFFER_FLAGS, kv_cell_word(KI_TYPE_BITFIELD, 0x30), 0, 0, true},
      {KI_CONTROL_SCREEN_BUFFER_ACCUM_FUNC, kv_cell_enum(KI_SCREEN_BUFFER_ACCUM_ADD), 0, 0, true},
      {KI_CONTROL_SCREEN_BUFFER_ACCUM_FUNC, kv_cell_enum(0x450005), KI_STATUS_NOT_SUPPORTED, 0, true},
      {KI_CONTROL_SCREEN_BUFFER_STENCIL_FUNC, kv_cell_enum(0x450009), KI_STATUS_NOT_SUPPORTED, 0, true},
      {KI_CONTROL_SCREEN_BUFFER_WIDTH, kv_cell_nat32(0), KI_STATUS_BAD_ARGUMENT, 720, false},
      {KI_CONTROL_SCREEN_BUFFER_HEIGHT, kv_cell_nat32(0), KI_STATUS_BAD_ARGUMENT, 719, false},
      {KI_CONTROL_SCREEN_BUFFER_DEPTH_TEST, kv_cell_boolean(KI_TRUE), KI_STATUS_BAD_ARGUMENT, 721, false},
      {KI_CONTROL_SCREEN_BUFFER_ALPHA_BLEND, kv_cell_boolean(KI_TRUE), KI_STATUS_BAD_ARGUMENT, 722, false},
      {KI_CONTROL_SCREEN_BUFFER_STENCIL_TEST, kv_cell_boolean(KI_TRUE), KI_STATUS_BAD_ARGUMENT, 723, false},
      {KI_CONTROL_SCREEN_BUFFER_MEMORY, kv_cell_nat32(5), 0, 1164, false},
      {0x450006, kv_cell_nat32(5), KI_STATUS_BAD_ARGUMENT, 725, false},
      // a cell of another type is never read as the control's
      {KI_CONTROL_SCREEN_BUFFER_WIDTH, kv_cell_float(3.0f), KI_STATUS_BAD_ARGUMENT, 690, false},
      {KI_CONTROL_SCREEN_BUFFER_SIZE, kv_cell_nat32(0x1000), KI_STATUS_BAD_ARGUMENT, 690, false},
  };
  for (const Case &c : cases) {
    KtData before{};
    // Reading first serves two ends: it gives the value a refused set must leave alone, and it
    // marks ids that cannot be read, such as the size pair, for which the comparison is skipped.
    const bool readable = KiScreenBufferGetControl(buffer_, c.id, &before) == 0;
    log_.Seen().clear();
    EXPECT_EQ(KiScreenBufferSetControl(buffer_, c.id, &c.value), c.status) << std::hex << c.id;
    // A diagnostic of 0 stands for none, and the count expected for it is zero.
    EXPECT_EQ(log_.With(c.diagnostic).size(), c.diagnostic ? 1u : 0u) << std::hex << c.id;
    if (!readable) continue;
    const KtData after = Get(c.id);
    // Compares the raw 32-bit word, which works alike for the boolean, float, enum and integer
    // cells in the table.
    EXPECT_EQ(after.value.n32, c.stored ? c.value.value.n32 : before.value.n32) << std::hex << c.id;
  }
}

// The order is x min, x max, y min, y max, with both ends included, so 99 and 49 are the largest
// values for a 100 by 50 buffer. An x max of 100 is one too far, 30 to 20 is reversed in x, and 8
// to 7 is reversed in y.
TEST_F(BufferTest, SubImagesAreCheckedAgainstTheBuffer) {
  Size(100, 50);
  struct Case {
    Rect r;
    KtStatus status;
    KtInt32 diagnostic;
    Rect result;
  } cases[] = {
      {{10, 20, 5, 6}, 0, 0, {10, 20, 5, 6}},
      {{3, 0, 4, 9}, 0, 0, {0, 99, 0, 49}},  // x max 0: the whole buffer
      {{10, 100, 0, 9}, KI_STATUS_BAD_ARGUMENT, 716, {0, 99, 0, 49}},
      {{30, 20, 0, 9}, KI_STATUS_BAD_ARGUMENT, 717, {0, 99, 0, 49}},
      {{0, 9, 8, 7}, KI_STATUS_BAD_ARGUMENT, 718, {0, 99, 0, 49}},
  };
  for (const Case &c : cases) {
    // Four zeros select the whole buffer. Starting there each time makes the expected rectangle
    // after a refusal independent of the case before it.
    ASSERT_EQ(KiScreenBufferSetSubImage(buffer_, Rect{0, 0, 0, 0}.data()), 0u);
    log_.Seen().clear();
    EXPECT_EQ(KiScreenBufferSetSubImage(buffer_, c.r.data()), c.status);
    EXPECT_EQ(log_.With(c.diagnostic).size(), c.diagnostic ? 1u : 0u);
    EXPECT_EQ(SubImage(), c.result);
  }
}

TEST_F(BufferTest, PlanesAllocatedAfterASubImageCoverOnlyIt) {
  Size(20, 10);
  // Columns 5 to 9 and rows 2 to 3 mean that the colour plane holds 5 by 2 pixels instead of 20 by
  // 10.
  ASSERT_EQ(KiScreenBufferSetSubImage(buffer_, Rect{5, 9, 2, 3}.data()), 0u);
  ASSERT_EQ(KiScreenBufferAllocateData(buffer_, KI_SCREEN_BUFFER_RGB), 0u);
  EXPECT_EQ(Get(KI_CONTROL_SCREEN_BUFFER_FLAGS).value.n32 & KI_SCREEN_BUFFER_FLAG_SUBIMAGE_ALLOCATION,
            KI_SCREEN_BUFFER_FLAG_SUBIMAGE_ALLOCATION);
  KtData v{};
  // Pixels are still addressed in buffer coordinates, so (5, 2) is the first one the plane holds.
  EXPECT_EQ(KiScreenBufferGetPixel(buffer_, KI_SCREEN_BUFFER_RGB, 5, 2, &v), 0u);
  EXPECT_EQ(v.type, KI_TYPE_COLOUR);
  // Widening the sub-image is allowed but does not grow the planes. Column 4 is now inside the
  // sub-image yet still left of the stored area, so reading it is refused.
  ASSERT_EQ(KiScreenBufferSetSubImage(buffer_, Rect{0, 19, 0, 9}.data()), 0u);
  EXPECT_EQ(KiScreenBufferGetPixel(buffer_, KI_SCREEN_BUFFER_RGB, 4, 2, &v), KI_STATUS_BAD_ARGUMENT);
  std::vector<KtFloat> row(20 * 3);
  EXPECT_EQ(KiScreenBufferSetScanRGBFloat(buffer_, 2, row.data()), KI_STATUS_BAD_ARGUMENT);  // wider than the planes
}

TEST_F(BufferTest, ResizingReallocatesClearedPlanesAndResetsTheSubImage) {
  Size(8, 4);
  ASSERT_EQ(KiScreenBufferAllocateData(buffer_, KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_DEPTH), 0u);
  const KtData red = kv_cell_triple(KI_TYPE_COLOUR, 1, 0, 0);
  ASSERT_EQ(KiScreenBufferSetPixel(buffer_, KI_SCREEN_BUFFER_RGB, 1, 1, &red), 0u);
  ASSERT_EQ(KiScreenBufferSetSubImage(buffer_, Rect{1, 6, 1, 2}.data()), 0u);
  // Setting the width to the 8 it already has must not count as a resize, or the sub-image would
  // be reset.
  const KtData width = kv_cell_nat32(8);
  ASSERT_EQ(KiScreenBufferSetControl(buffer_, KI_CONTROL_SCREEN_BUFFER_WIDTH, &width), 0u);
  EXPECT_EQ(SubImage(), (Rect{1, 6, 1, 2}));  // the same width changes nothing
  const KtData narrow = kv_cell_nat32(5);
  ASSERT_EQ(KiScreenBufferSetControl(buffer_, KI_CONTROL_SCREEN_BUFFER_WIDTH, &narrow), 0u);
  // The new width of 5 with the old height of 4 gives a full sub-image of 0 to 4 and 0 to 3.
  EXPECT_EQ(SubImage(), (Rect{0, 4, 0, 3}));
  KtData v{};
  // This pixel was red before the resize, so 0 shows that the colours were not carried over.
  ASSERT_EQ(KiScreenBufferGetPixel(buffer_, KI_SCREEN_BUFFER_RGB, 1, 1, &v), 0u);
  EXPECT_EQ(v.value.f[0], 0.0f);
  // (4, 3) is the last pixel of the new shape, and it holds the cleared depth.
  ASSERT_EQ(KiScreenBufferGetPixel(buffer_, KI_SCREEN_BUFFER_DEPTH, 4, 3, &v), 0u);
  EXPECT_EQ(v.value.f32, 1e20f);
}

TEST_F(BufferTest, PrecisionConvertsHeldColoursAndRefusesOtherPlanes) {
  Size(3, 1);
  ASSERT_EQ(KiScreenBufferAllocateData(buffer_, KI_SCREEN_BUFFER_ALL_PLANES), 0u);
  // The second and third pixels mix large and small components, which is the hard case for a
  // format with one shared exponent.
  const KtFloat row[9] = {1.0f, 0.5f, 0.25f, 3.7f, 0.01f, 0.0f, 100.0f, 99.0f, 1.0f};
  ASSERT_EQ(KiScreenBufferSetScanRGBFloat(buffer_, 0, row), 0u);
  // Colours held as floats are converted to RGBE and back, so the values read below have been
  // through the narrower format.
  ASSERT_EQ(KiScreenBufferSetPrecision(buffer_, KI_SCREEN_BUFFER_RGB, KI_SCREEN_BUFFER_RGBE), 0u);
  ASSERT_EQ(KiScreenBufferSetPrecision(buffer_, KI_SCREEN_BUFFER_RGB, KI_SCREEN_BUFFER_FLOAT), 0u);
  KtFloat back[9];
  ASSERT_EQ(KiScreenBufferGetScanRGBFloat(buffer_, 0, back), 0u);
  for (int p = 0; p < 3; ++p) {
    // In RGBE the three components share the exponent of the largest, so the error grows with that
    // one and not with each value. For the third pixel the tolerance is 100 / 256, about 0.39,
    // which also applies to its 1.0. A tolerance relative to the small components would be too
    // strict.
    const KtFloat largest = std::max({row[3 * p], row[3 * p + 1], row[3 * p + 2]});
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[3 * p + k], row[3 * p + k], largest / 256) << p << k;
  }
  // One format per plane that the plane cannot take, with a diagnostic number of its own for each
  // plane.
  struct {
    KtScreenBufferVal mask;
    KtEnum format;
    KtInt32 diagnostic;
  } refusals[] = {{KI_SCREEN_BUFFER_ALPHA, KI_SCREEN_BUFFER_RGBE, 832},
                  {KI_SCREEN_BUFFER_DEPTH, KI_SCREEN_BUFFER_FLOAT, 833},
                  {KI_SCREEN_BUFFER_COUNTER, KI_SCREEN_BUFFER_FLOAT, 834}};
  for (const auto &r : refusals) {
    log_.Seen().clear();
    EXPECT_EQ(KiScreenBufferSetPrecision(buffer_, r.mask, r.format), KI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(log_.With(r.diagnostic).size(), 1u);
  }
  // This request returns 0 without a change, so the format is read back to show that depth still
  // holds floats.
  EXPECT_EQ(KiScreenBufferSetPrecision(buffer_, KI_SCREEN_BUFFER_DEPTH, KI_SCREEN_BUFFER_RGBE), 0u);  // ignored
  KtEnum format = 0;
  ASSERT_EQ(KiScreenBufferGetPrecision(buffer_, KI_SCREEN_BUFFER_DEPTH, &format), 0u);
  EXPECT_EQ(format, KI_SCREEN_BUFFER_FLOAT);
}

// The copy is compared through its own controls and pixels. Its memory count must equal the
// original's, record and planes included, so a plane copied without being counted would show up
// here.
TEST_F(BufferTest, ACopyHoldsTheSameSettingsPixelsAndMemory) {
  Size(4, 3);
  ASSERT_EQ(KiScreenBufferAllocateData(buffer_, KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_COUNTER), 0u);
  const KtData colour = kv_cell_triple(KI_TYPE_COLOUR, 0.1f, 0.2f, 0.3f), weight = kv_cell_float(0.75f);
  // (3, 2) is the last pixel of the 4 by 3 buffer, so finding it in the copy shows that the plane
  // was copied to its end.
  ASSERT_EQ(KiScreenBufferSetPixel(buffer_, KI_SCREEN_BUFFER_RGB, 3, 2, &colour), 0u);
  ASSERT_EQ(KiScreenBufferSetControl(buffer_, KI_CONTROL_SCREEN_BUFFER_ACCUM_WEIGHT, &weight), 0u);
  KtScreenBuffer copy = KiScreenBufferCopy(buffer_);
  ASSERT_NE(copy, nullptr);
  KtData a{}, b{};
  ASSERT_EQ(KiScreenBufferGetPixel(copy, KI_SCREEN_BUFFER_RGB, 3, 2, &a), 0u);
  EXPECT_EQ(a.value.f[2], 0.3f);
  ASSERT_EQ(KiScreenBufferGetControl(copy, KI_CONTROL_SCREEN_BUFFER_MEMORY, &a), 0u);
  EXPECT_EQ(a.value.n32, Get(KI_CONTROL_SCREEN_BUFFER_MEMORY).value.n32);
  ASSERT_EQ(KiScreenBufferGetControl(copy, KI_CONTROL_SCREEN_BUFFER_ACCUM_WEIGHT, &b), 0u);
  EXPECT_EQ(b.value.f32, 0.75f);
  // Copying again into the same shape keeps the copy's count right.
  ASSERT_EQ(KiScreenBufferCopyContents(copy, buffer_), 0u);
  ASSERT_EQ(KiScreenBufferGetControl(copy, KI_CONTROL_SCREEN_BUFFER_MEMORY, &a), 0u);
  EXPECT_EQ(a.value.n32, Get(KI_CONTROL_SCREEN_BUFFER_MEMORY).value.n32);
  EXPECT_EQ(KiScreenBufferDestroy(copy), 0u);
#if !VELUM_FREELIST_HEAP_BLOCKS  // a pooled block stays readable after it is given back; a heap block does not
  EXPECT_EQ(KiScreenBufferDestroy(copy), KI_STATUS_BAD_ARGUMENT);  // the tag is gone
#endif
}

TEST_F(BufferTest, CallBacksAnswerTheModulesFunctions) {
  // Compares addresses as void pointers, because the functions have different signatures. Gaps in
  // the table must answer null and not a neighbouring entry.
  struct {
    KtNat32 id;
    void *function;
  } rows[] = {
      {KI_CALL_BACK_SCREEN_BUFFER_GET, reinterpret_cast<void *>(&KiScreenBufferGet)},
      {KI_CALL_BACK_SCREEN_BUFFER_CHECK_CONTENTS, reinterpret_cast<void *>(&KiScreenBufferCheckContents)},
      {KI_CALL_BACK_SCREEN_BUFFER_DISPLAY, reinterpret_cast<void *>(&KiScreenBufferDisplay)},
      {KI_CALL_BACK_SCREEN_BUFFER_SET, reinterpret_cast<void *>(&KiScreenBufferSet)},
      {KI_CALL_BACK_SCREEN_BUFFER_SET_SUB_IMAGE, reinterpret_cast<void *>(&KiScreenBufferSetSubImage)},
      {KI_CALL_BACK_SCREEN_BUFFER_ALLOCATE_DATA, reinterpret_cast<void *>(&KiScreenBufferAllocateData)},
      {KI_CALL_BACK_SCREEN_BUFFER_DESTROY, reinterpret_cast<void *>(&KiScreenBufferDestroy)},
      {KI_CALL_BACK_SCREEN_BUFFER_CREATE, reinterpret_cast<void *>(&KiScreenBufferCreate)},
      {KI_CALL_BACK_SCREEN_BUFFER_EXPORT_HDR, reinterpret_cast<void *>(&KvScreenBufferExportHDR)},
      {0x450420, nullptr},  // gaps of the table
      {0x450431, nullptr},
  };
  for (const auto &r : rows) EXPECT_EQ(KiCallBackGet(r.id), r.function) << std::hex << r.id;
  // Replacing an entry is refused, and the lookup below shows that the refused set left the old
  // function in place.
  EXPECT_NE(KiCallBackSet(KI_CALL_BACK_SCREEN_BUFFER_GET, reinterpret_cast<void *>(&KiScreenBufferSet)), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SCREEN_BUFFER_GET), reinterpret_cast<void *>(&KiScreenBufferGet));
}

TEST_F(BufferTest, ModuleControlsArePerThreadBooleans) {
  // Each control is written as true and read back, so a control that accepted the value without
  // keeping it would fail on the get.
  for (KtNat32 id : {KI_CONTROL_SCRBUF_NO_DRIVER, KI_CONTROL_SCRBUF_TONE_CLAMP, KI_CONTROL_SCRBUF_STORE_ONLY,
                     KI_CONTROL_SCRBUF_FORWARD_ONLY}) {
    KtData on = kv_cell_boolean(KI_TRUE), v{};
    ASSERT_EQ(KiControlSet(id, &on), 0u) << std::hex << id;
    ASSERT_EQ(KiControlGet(id, &v), 0u);
    EXPECT_EQ(v.value.n32, KI_TRUE);
  }
  KtData v = kv_cell_boolean(KI_TRUE);
  EXPECT_EQ(KiControlSet(0x450065, &v), KI_STATUS_BAD_ARGUMENT);
}

using ScreenBufferThreadTest = BufferTest;

// The thread works on a copy of the context, so it sees another record of the same buffer. Moving
// its sub-image or writing pixels is allowed, but reallocating, resizing and destroying are
// refused, because the original record still refers to the shared planes.
TEST_F(ScreenBufferThreadTest, ARenderThreadHasItsOwnRecordAndCannotReallocate) {
  Size(16, 8);
  ASSERT_EQ(KiScreenBufferAllocateData(buffer_, KI_SCREEN_BUFFER_RGB), 0u);
  // Makes the buffer current before the thread starts, so that the copied context has one for the
  // thread to get.
  ASSERT_EQ(KiScreenBufferSet(buffer_), 0u);
  // Each status starts at the opposite of what is expected. If the context copy failed and the
  // thread left early, the checks below would fail instead of passing on untouched values.
  KtStatus sub = 1, allocate = 0, resize = 0, write = 1, destroy = 0;
  KtScreenBuffer seen = nullptr;
  velum_test::OnEngineThread([&] {
    if (KiContextCopy() != 0) return;
    seen = KiScreenBufferGet();
    sub = KiScreenBufferSetSubImage(seen, Rect{0, 15, 4, 4}.data());
    // The first pixel gets the three values and the rest of the row is zero.
    const KtFloat row[16 * 3] = {0.5f, 0.25f, 0.125f};
    write = KiScreenBufferSetScanRGBFloat(seen, 0, row);  // buffer row 4, shared storage
    allocate = KiScreenBufferAllocateData(seen, KI_SCREEN_BUFFER_RGB);
    const KtData w = kv_cell_nat32(32);
    resize = KiScreenBufferSetControl(seen, KI_CONTROL_SCREEN_BUFFER_WIDTH, &w);
    destroy = KiScreenBufferDestroy(seen);
    KiContextDestroy();
  });
  EXPECT_NE(seen, buffer_);
  EXPECT_EQ(sub, 0u);
  EXPECT_EQ(write, 0u);
  EXPECT_EQ(allocate, KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(resize, KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(destroy, KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(SubImage(), (Rect{0, 15, 0, 7}));  // the original's is untouched
  EXPECT_EQ(Get(KI_CONTROL_SCREEN_BUFFER_WIDTH).value.n32, 16u);
  KtData v{};
  ASSERT_EQ(KiScreenBufferGetPixel(buffer_, KI_SCREEN_BUFFER_RGB, 0, 4, &v), 0u);
  EXPECT_EQ(v.value.f[1], 0.25f);
  // Takes the buffer out of the current place before TearDown destroys it.
  ASSERT_EQ(KiScreenBufferSet(nullptr), 0u);
}

}  // namespace
