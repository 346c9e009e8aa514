// Whole-image copies through a recording driver: the bounds of the image
// begin, the row numbers and every value sent are computed here from the
// pixel formula, not read back through the module.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ki/image.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace {

using velum_test::DiagnosticRecorder;

class CopyImageTest : public velum_test::EngineTest {
 protected:
  // The module goes in through the fixture's hook, and a nonzero install status is a fatal failure
  // inside it.
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u); }
};

// One call the driver saw: its operation, row and values (bytes, indices or floats).
struct Event {
  // One of the tags "begin", "end", "rgb", "rgba", "index" or "float"; Expected() has to spell
  // them the same way as the callbacks.
  std::string op;
  // The row number after the image offset is added; begin and end events carry 0 here.
  KtNat32 row;
  // A double holds a byte, a 32-bit index and a float exactly, so events can be compared with ==
  // and no tolerance.
  std::vector<double> values;
  bool operator==(const Event &) const = default;
};

// The callbacks are plain functions with no user argument, so they share this state; each test
// clears it just before the copy it examines.
std::vector<Event> g_seen;
KtNat32 g_width = 0;          // pixels of a row, from the last image begin
KtStatus g_raster = 0;        // the answer to image type 2
// ~0u is a row no test image reaches, so by default no scan fails.
KtNat32 g_fail_row = ~0u;     // a scan of this row fails

KtStatus Begin(KtNat32 x0, KtNat32 x1, KtNat32 y0, KtNat32 y1) {
  // Both bounds are inclusive: columns 11 to 13 make a row of 3 pixels. The scan callbacks are
  // given only a pointer, so this width has to be stored before the first row arrives.
  g_width = x1 - x0 + 1;
  g_seen.push_back({"begin", 0, {double(x0), double(x1), double(y0), double(y1)}});
  return 0;
}
KtStatus End() {
  g_seen.push_back({"end", 0, {}});
  return 0;
}
template <class T, int Channels>
KtStatus Scan(const char *op, KtNat32 row, const T *p) {
  // The values are copied out during the call, so nothing depends on how long the row buffer
  // lives. Three RGB pixels give 3 * 3 = 9 values.
  g_seen.push_back({op, row, std::vector<double>(p, p + size_t{g_width} * Channels)});
  // The event is recorded before the failure is answered, so a failing row still appears in
  // g_seen.
  return row == g_fail_row ? KI_STATUS_FAIL : 0;
}
KtStatus Rgb(KtNat32 row, const KtNat8 *p) { return Scan<KtNat8, 3>("rgb", row, p); }
KtStatus Rgba(KtNat32 row, const KtNat8 *p) { return Scan<KtNat8, 4>("rgba", row, p); }
KtStatus Index(KtNat32 row, const KtNat32 *p) { return Scan<KtNat32, 1>("index", row, p); }
KtStatus Float(KtNat32 row, const KtFloat *p) { return Scan<KtFloat, 3>("float", row, p); }
// Zero accepts the type. The copy of a 24-bit true colour image also depends on the answer for
// this kind, as the last refusal case shows with g_raster = 1.
KtStatus Type(KtNat32 type) { return type == KI_IMAGE_KIND_8BIT ? g_raster : 0; }

KtStatus CallBack(KtNat32 set, KtNat32 op, KtFunc *f) {
  if (set) return 0;
  switch (op) {
    case KI_DRIVER_OP_IMAGE_BEGIN: *f = reinterpret_cast<KtFunc>(&Begin); break;
    case KI_DRIVER_OP_IMAGE_END: *f = reinterpret_cast<KtFunc>(&End); break;
    case KI_DRIVER_OP_SCAN_RGB_NAT8: *f = reinterpret_cast<KtFunc>(&Rgb); break;
    case KI_DRIVER_OP_SCAN_RGBA_NAT8: *f = reinterpret_cast<KtFunc>(&Rgba); break;
    case KI_DRIVER_OP_SCAN_INDEX: *f = reinterpret_cast<KtFunc>(&Index); break;
    case KI_DRIVER_OP_SCAN_RGB_FLOAT: *f = reinterpret_cast<KtFunc>(&Float); break;
    case KI_DRIVER_OP_IMAGE_TYPE: *f = reinterpret_cast<KtFunc>(&Type); break;
    // A null answer leaves the operation to the module, which fills the gap in the record.
    default: *f = nullptr;
  }
  return 0;
}
KtStatus Entry(KtNat32 query, KtData *answer) {
  if (query == KI_QUERY_NAME) *answer = kv_cell_string("copyrec");
  else if (query == KI_QUERY_CALL_BACK) *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&CallBack));
  else return KI_STATUS_FAIL;
  return 0;
}

// Byte c of pixel (x, y); float images hold it over 256.
double Value(KtNat32 x, KtNat32 y, KtNat32 c) { return double((x * 7 + y * 13 + c * 3) & 0xFF); }

// Builds an image whose pixels follow Value(); the caller owns it and releases it with
// KiImageDestroy. The rectangle and offset are left as KiImageCreate made them, for the test to
// set afterwards.
KtImage *Make(KtNat32 kind, KtNat32 depth, KtNat32 width, KtNat32 height) {
  KtImage *im = KiImageCreate();
  im->Format = kind;
  im->Depth = depth;
  im->Width = width;
  im->Height = height;
  EXPECT_EQ(KiImageAllocateData(im), 0u);
  // Channels are 4-byte floats in HDR images and bytes otherwise, rounded up: 96 / 32 = 3 floats,
  // (24 + 7) / 8 = 3 bytes, and 16 bits give 2 bytes.
  const KtNat32 channels = kind == KI_IMAGE_KIND_HDR ? depth / 32 : (depth + 7) / 8;
  for (KtNat32 y = 0; y < height; ++y)
    for (KtNat32 x = 0; x < width; ++x)
      for (KtNat32 c = 0; c < channels; ++c) {
        // RowOffset is the distance between rows in bytes, so the row start is taken from it and
        // not from width times channels.
        auto *row = static_cast<KtNat8 *>(im->Data) + size_t{y} * im->RowOffset;
        if (kind == KI_IMAGE_KIND_HDR) {
          // A whole number up to 255 divided by 256 is exact in a float, so the copied value can
          // be compared for equality later.
          const KtFloat v = static_cast<KtFloat>(Value(x, y, c) / 256.0);
          // The position is in bytes: pixel 2, channel 1 of a 3-channel row is float 7, at byte
          // 28. memcpy writes it without needing an aligned float pointer.
          std::memcpy(row + (size_t{x} * channels + c) * sizeof v, &v, sizeof v);
        } else {
          row[size_t{x} * channels + c] = static_cast<KtNat8>(Value(x, y, c));
        }
      }
  return im;
}

// What a faithful copy sends for the rectangle (x0..x1, y0..y1) at the offset.
std::vector<Event> Expected(KtNat32 kind, KtNat32 depth, KtInt32 x0, KtInt32 x1, KtInt32 y0, KtInt32 y1,
                            KtInt32 dx, KtInt32 dy) {
  // The bounds move with the offset: columns 1 to 3 and rows 1 to 2 at (10, 20) begin as 11, 13,
  // 21, 22.
  std::vector<Event> e{{"begin", 0, {double(x0 + dx), double(x1 + dx), double(y0 + dy), double(y1 + dy)}}};
  for (KtInt32 y = y0; y <= y1; ++y) {
    Event row{kind == KI_IMAGE_KIND_HDR ? "float" : kind == KI_IMAGE_KIND_DISPLAY ? "index"
              : depth == 24               ? "rgb"
                                          : "rgba",
              KtNat32(y + dy), {}};
    // Pixel values come from the source coordinates; only the row number and the begin bounds
    // carry the offset.
    for (KtInt32 x = x0; x <= x1; ++x) {
      if (kind == KI_IMAGE_KIND_HDR) {
        // Three floats go out per pixel whatever the depth: a grey image repeats channel 0, and
        // the fourth channel of a 128-bit image is dropped.
        for (KtNat32 c = 0; c < 3; ++c) row.values.push_back(Value(x, y, depth == 32 ? 0 : c) / 256.0);
      } else if (kind == KI_IMAGE_KIND_DISPLAY) {
        // A 24-bit display pixel becomes one index with channel 0 in the high byte. Pixel (0, 3)
        // holds 39, 42, 45 and gives 39 * 65536 + 42 * 256 + 45 = 2566701.
        row.values.push_back(depth == 8 ? Value(x, y, 0)
                                        : Value(x, y, 0) * 65536 + Value(x, y, 1) * 256 + Value(x, y, 2));
      } else {
        for (KtNat32 c = 0; c < depth / 8; ++c) row.values.push_back(Value(x, y, c));
      }
    }
    e.push_back(row);
  }
  e.push_back({"end", 0, {}});
  return e;
}

TEST_F(CopyImageTest, EveryCopyableLayoutArrivesRowByRowAtItsOffset) {
  KtDriver d = KiDriverCreate(Entry);
  ASSERT_NE(d, nullptr);
  struct Case {
    const char *what;
    KtNat32 kind, depth;
    // The display index row uses columns 2 to 4 with a zero y maximum, so all four image rows are
    // sent, numbered 5 to 8 by its offset of 5.
    KtInt32 x_min, x_max, y_min, y_max;  // the image rectangle; a zero maximum is the last pixel
    KtInt32 dx, dy;
  } cases[] = {
      {"RGB, sub-rectangle at an offset", KI_IMAGE_KIND_TRUE_COLOUR, 24, 1, 3, 1, 2, 10, 20},
      {"RGBA, whole image", KI_IMAGE_KIND_TRUE_COLOUR, 32, 0, 0, 0, 0, 0, 0},
      {"display indices", KI_IMAGE_KIND_DISPLAY, 8, 2, 4, 0, 0, 0, 5},
      {"display RGB packed", KI_IMAGE_KIND_DISPLAY, 24, 0, 0, 3, 3, 7, 0},
      {"RGB floats", KI_IMAGE_KIND_HDR, 96, 1, 1, 1, 1, 30, 30},
      {"RGBA floats lose alpha", KI_IMAGE_KIND_HDR, 128, 0, 0, 0, 0, 0, 0},
      {"grey floats", KI_IMAGE_KIND_HDR, 32, 0, 0, 0, 0, 0, 0},
  };
  const KtNat32 w = 5, h = 4;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    KtImage *im = Make(k.kind, k.depth, w, h);
    im->XMin = k.x_min, im->XMax = k.x_max, im->YMin = k.y_min, im->YMax = k.y_max;
    im->XOffset = k.dx, im->YOffset = k.dy;
    g_seen.clear();
    EXPECT_EQ(KiDriverCopyImage(d, im), 0u);
    // Floating-point images ignore the rectangle and the offset.
    const bool hdr = k.kind == KI_IMAGE_KIND_HDR;
    // The RGB float case sets a one-pixel rectangle and an offset of 30, yet columns 0 to 4 and
    // rows 0 to 3 are expected at offset 0.
    EXPECT_EQ(g_seen, hdr ? Expected(k.kind, k.depth, 0, w - 1, 0, h - 1, 0, 0)
                          : Expected(k.kind, k.depth, k.x_min, k.x_max ? k.x_max : w - 1, k.y_min,
                                     k.y_max ? k.y_max : h - 1, k.dx, k.dy));
    KiImageDestroy(im);
  }
  EXPECT_EQ(KiDriverDestroy(d), 0u);
}

TEST_F(CopyImageTest, RefusalsSendNothingAndSayWhy) {
  DiagnosticRecorder recorder;
  KtDriver d = KiDriverCreate(Entry);
  ASSERT_NE(d, nullptr);
  struct Case {
    const char *what;
    KtNat32 kind, depth;
    KtInt32 x_max;
    KtStatus raster;
    KtStatus status;
    KtInt32 diagnostic;  // 0: none
  } cases[] = {
      {"8-bit images are not copied", KI_IMAGE_KIND_8BIT, 8, 0, 0, KI_STATUS_DRIVER_NOT_DONE, 642},
      {"an unknown kind copies nothing", 9, 24, 0, 0, 0, 0},
      {"16-bit true colour", KI_IMAGE_KIND_TRUE_COLOUR, 16, 0, 0, KI_STATUS_DRIVER_NOT_DONE, 0},
      {"32-bit display pixels", KI_IMAGE_KIND_DISPLAY, 32, 0, 0, KI_STATUS_DRIVER_NOT_DONE, 0},
      {"rectangle past the pixels", KI_IMAGE_KIND_TRUE_COLOUR, 24, 5, 0, KI_STATUS_DRIVER_NOT_DONE, 642},
      {"a driver without raster images", KI_IMAGE_KIND_TRUE_COLOUR, 24, 0, 1, KI_STATUS_FAIL, 641},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    KtImage *im = Make(k.kind, k.depth, 5, 4);
    // The images are 5 pixels wide, so the last valid column is 4 and a maximum of 5 is one too
    // many.
    im->XMax = k.x_max;
    g_raster = k.raster;
    g_seen.clear();
    // Diagnostics pile up in the recorder, so those of the previous case must go before the exact
    // counts below are taken.
    recorder.Seen().clear();
    EXPECT_EQ(KiDriverCopyImage(d, im), k.status);
    EXPECT_TRUE(g_seen.empty());
    if (k.diagnostic) {
      ASSERT_EQ(recorder.With(k.diagnostic).size(), 1u);
      if (k.diagnostic == 642) {
        EXPECT_EQ(recorder.With(642)[0].Nat(0), k.kind) << "names the layout";
      }
    } else {
      EXPECT_TRUE(recorder.Seen().empty());
    }
    KiImageDestroy(im);
  }
  // The global outlives this test; left at 1 it would make the driver refuse images in a later
  // one.
  g_raster = 0;
  recorder.Seen().clear();
  // A null image is an error with a diagnostic of its own, unlike the unknown kind above, which is
  // passed over with status 0.
  EXPECT_EQ(KiDriverCopyImage(d, nullptr), KI_STATUS_UNKNOWN_ID);
  EXPECT_EQ(recorder.With(640).size(), 1u);
  EXPECT_EQ(KiDriverDestroy(d), 0u);
}

TEST_F(CopyImageTest, AFailingRowStopsTheCopyButTheImageStillEnds) {
  KtDriver d = KiDriverCreate(Entry);
  ASSERT_NE(d, nullptr);
  // The copy below passes a null driver, which stands for the current one, so d has to be current
  // first.
  ASSERT_EQ(KiDriverSet(d), 0u);
  KtImage *im = Make(KI_IMAGE_KIND_TRUE_COLOUR, 24, 3, 4);
  g_fail_row = 1;
  g_seen.clear();
  EXPECT_EQ(KiDriverCopyImage(nullptr, im), KI_STATUS_FAIL) << "null: the current driver";
  // Put back straight after the copy, so that no later test inherits the failing row.
  g_fail_row = ~0u;
  std::vector<Event> expected = Expected(KI_IMAGE_KIND_TRUE_COLOUR, 24, 0, 2, 0, 3, 0, 0);
  // Six events are built: begin, four rows and end. Erasing positions 3 and 4 takes out rows 2 and
  // 3; row 1 stays because it was sent before it failed.
  expected.erase(expected.begin() + 3, expected.end() - 1);  // begin, rows 0 and 1, end
  EXPECT_EQ(g_seen, expected);
  KiImageDestroy(im);
  // The null driver takes over as current so that d is out of use when it is destroyed.
  ASSERT_EQ(KiDriverSet(KiDriverFindFromName("kidrvnul")), 0u);
  EXPECT_EQ(KiDriverDestroy(d), 0u);
}

}  // namespace
