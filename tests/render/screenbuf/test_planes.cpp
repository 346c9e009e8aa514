// Extra planes and data descriptors: the predefined descriptors and their
// unit sizes (seen through the pages a span needs), unions and subsets,
// span writes at the region's data indices, appends, reads that stop at
// what was written, one plane per id, and the memory charged.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "ki/screen_buffer_plane.h"
#include "screenbuf_fixture.h"

namespace {

// The tests here see storage only from outside: PlaneMemory reads the buffer's plane memory
// control, and the difference between two readings is what the calls between them took or gave
// back. Descriptors are handled as numbers, with 0 for a creation that was refused, and a plane is
// found by its id, so most checks pair a write through one descriptor with a read through the same
// one.
class PlaneTest : public screenbuf_test::BufferTest {
 protected:
  uint64_t PlaneMemory() { return Get(KI_CONTROL_SCREEN_BUFFER_PLANE_MEMORY).value.n32; }
  // The names are copied out, so the vector stays as it was when a later union changes the
  // descriptor. Count 0 and null names at the start turn a failed enquiry into an empty vector
  // instead of a read through a wild pointer.
  std::vector<KtNat32> Names(KtNat32 handle) {
    KtNat32 count = 0;
    const KtNat32 *names = nullptr, *types = nullptr, *counts = nullptr, *attributes = nullptr;
    EXPECT_EQ(KiScreenBufferDataDescEnquire(handle, &count, &names, &types, &counts, &attributes), 0u);
    return std::vector<KtNat32>(names, names + count);
  }
};

TEST_F(PlaneTest, PredefinedDescriptorsHaveTheirFieldsAndUnitSizes) {
  struct Row {
    KtNat32 name, type, count, unit;
  };
  // The index is the name asked for and the name field is the one that comes back. They differ in
  // places: 7 gives 8, 8 gives 7, and 12 and 13 both give 11. The unit is count times the type's
  // size, so two vectors take 2 x 3 x 4 = 24 bytes.
  const Row rows[18] = {
      {0, KI_TYPE_FLOAT, 2, 8},   {1, KI_TYPE_FLOAT, 8, 32},  {2, KI_TYPE_FLOAT, 2, 8},   {3, KI_TYPE_FLOAT, 8, 32},
      {4, KI_TYPE_VECTOR, 2, 24}, {5, KI_TYPE_VECTOR, 1, 12}, {6, KI_TYPE_VECTOR, 1, 12}, {8, KI_TYPE_COLOUR, 1, 12},
      {7, KI_TYPE_COLOUR, 1, 12}, {9, KI_TYPE_FLOAT, 1, 4},   {10, KI_TYPE_FLOAT, 1, 4},  {11, KI_TYPE_FLOAT, 1, 4},
      {11, KI_TYPE_FLOAT, 1, 4},  {11, KI_TYPE_FLOAT, 1, 4},  {14, KI_TYPE_FLOAT, 1, 4},  {15, KI_TYPE_BOOLEAN, 1, 4},
      {16, KI_TYPE_BOOLEAN, 1, 4}, {17, KI_TYPE_COLOUR, 1, 12},
  };
  // Long enough for the largest span below: a unit of 32 bytes has 128 pixels to a page, and 129
  // of them read 4128 = 4096 + 32 bytes.
  std::vector<KtNat8> bytes(4096 + 32, 0x5A);
  for (KtNat32 n = 0; n < 18; ++n) {
    SCOPED_TRACE(n);
    const KtNat32 d = KiScreenBufferDataDescCreateFromName(n);
    ASSERT_NE(d, 0u);
    KtNat32 count = 0;
    const KtNat32 *names, *types, *counts, *attributes;
    ASSERT_EQ(KiScreenBufferDataDescEnquire(d, &count, &names, &types, &counts, &attributes), 0u);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(names[0], rows[n].name);
    EXPECT_EQ(types[0], rows[n].type);
    EXPECT_EQ(counts[0], rows[n].count);
    EXPECT_EQ(attributes[0], 0u);
    // As many pixels as fill one page take one page; one more takes two.
    const KtInt32 per_page = KtInt32(4096 / rows[n].unit);
    // A unit that does not divide the page still works out: 4096 / 12 = 341 pixels take 4092 bytes
    // and fit, while 342 take 4104 and need a second page.
    for (KtInt32 pixels : {per_page, per_page + 1}) {
      const uint64_t before = PlaneMemory();
      ASSERT_EQ(KiScreenBufferPlaneCreate(buffer_, 0, 1, d), 0u);
      // Creating the plane is charged too, before it holds data. That share is measured by itself
      // so that the check after the write counts pages alone.
      const uint64_t record = PlaneMemory() - before;
      // Without a region there are no data indices to follow. The span has to start at the first
      // record of the new plane, or a full page of pixels would spill into a second one.
      ASSERT_EQ(KiScreenBufferPlaneSetSpan(buffer_, nullptr, 1, d, 0, 0, pixels - 1, bytes.data()), 0u);
      EXPECT_EQ(PlaneMemory() - before - record, (pixels == per_page ? 1u : 2u) * 4096u) << pixels;
      ASSERT_EQ(KiScreenBufferPlaneDestroy(buffer_, 0, 1), 0u);
      EXPECT_EQ(PlaneMemory(), before);
    }
  }
  // The predefined names end at 17; 18 is the first one refused.
  EXPECT_EQ(KiScreenBufferDataDescCreateFromName(18), 0u);
  EXPECT_EQ(KiScreenBufferDataDescCreateFromName(19), 0u);
  // Two creations from one name must not share a handle, because a union changes its first
  // descriptor in place.
  EXPECT_NE(KiScreenBufferDataDescCreateFromName(5), KiScreenBufferDataDescCreateFromName(5));
}

TEST_F(PlaneTest, UnionsAppendMissingNamesAndSubsetsCompareNames) {
  // Both descriptors are built from these arrays: a takes the first entry and b takes three, so
  // a's names are a prefix of b's.
  const KtNat32 names[] = {7, 9, 12}, types[] = {KI_TYPE_FLOAT, KI_TYPE_FLOAT, KI_TYPE_COLOUR}, counts[] = {1, 2, 1},
                attributes[] = {0, 5, 6};
  const KtNat32 a = KiScreenBufferDataDescCreate(1, names, types, counts, attributes);
  const KtNat32 b = KiScreenBufferDataDescCreate(3, names, types, counts, attributes);
  ASSERT_TRUE(a && b && a != b);
  EXPECT_EQ(KiScreenBufferDataDescIsSubSet(a, b), 1u);
  EXPECT_EQ(KiScreenBufferDataDescIsSubSet(b, a), 0u);
  // The result goes into a, and the return value is a status. The names a lacks, 9 and 12, follow
  // its own 7 in b's order.
  ASSERT_EQ(KiScreenBufferDataDescUnion(a, b), 0u);
  EXPECT_EQ(Names(a), (std::vector<KtNat32>{7, 9, 12}));
  ASSERT_EQ(KiScreenBufferDataDescUnion(a, a), 0u);
  EXPECT_EQ(Names(a), (std::vector<KtNat32>{7, 9, 12})) << "with itself: nothing";
  // Both of these are stored under the name 11, so the union finds nothing missing and one entry
  // remains.
  const KtNat32 twelve = KiScreenBufferDataDescCreateFromName(12), thirteen = KiScreenBufferDataDescCreateFromName(13);
  ASSERT_EQ(KiScreenBufferDataDescUnion(twelve, thirteen), 0u);
  EXPECT_EQ(Names(twelve), std::vector<KtNat32>{11});
  EXPECT_EQ(KiScreenBufferDataDescIsSubSet(KiScreenBufferDataDescCreateFromName(11), twelve), 1u);
  // With a count of 0 the arrays are not needed and may be null; the empty descriptor is a subset
  // of a.
  const KtNat32 empty = KiScreenBufferDataDescCreate(0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(KiScreenBufferDataDescIsSubSet(empty, a), 1u);

  // 16 x 0x10000000 is exactly 2 to the 32nd, so in 32 bits the size would wrap round to 12. The
  // count has to be refused before the arrays are read, as they hold three entries.
  EXPECT_EQ(KiScreenBufferDataDescCreate(0x10000000u, names, types, counts, attributes), 0u)
      << "12 + 16 x count does not fit 32 bits";
  EXPECT_EQ(KiScreenBufferDataDescUnion(a, 999), KI_STATUS_FAIL);
  // Yes, no and a bad handle share one return value, so a caller has to compare with 1 and not
  // merely test for nonzero.
  EXPECT_EQ(KiScreenBufferDataDescIsSubSet(999, a), KI_STATUS_FAIL);
  ASSERT_EQ(KiScreenBufferDataDescDestroy(b), 0u);
  EXPECT_EQ(KiScreenBufferDataDescDestroy(b), KI_STATUS_FAIL);
  KtNat32 name = 0;
  ASSERT_EQ(KiScreenBufferGetNextDataName(&name), 0u);
  // Names up to 19 stay clear of the ones handed out, and the counter moves on with each call. The
  // expected 20 relies on no name having been taken earlier in this test.
  EXPECT_EQ(name, 20u);
  ASSERT_EQ(KiScreenBufferGetNextDataName(&name), 0u);
  EXPECT_EQ(name, 21u);
}

TEST_F(PlaneTest, SpansGoToTheirRecordsAndReadsStopAtWhatWasWritten) {
  const KtNat32 d = KiScreenBufferDataDescCreateFromName(9);  // one float a pixel
  KtScreenBufferRegion region = KiScreenBufferRegionCreate();
  ASSERT_NE(region, nullptr);
  // The last argument is the data index of the span's first pixel. Row 0 owns records 0 to 9, row
  // 1 owns 10 to 19 and row 2 owns 1100 to 1109.
  ASSERT_EQ(KiScreenBufferRegionAddSpan(region, 0, 0, 9, 0), 0u);
  ASSERT_EQ(KiScreenBufferRegionAddSpan(region, 1, 0, 9, 10), 0u);
  ASSERT_EQ(KiScreenBufferRegionAddSpan(region, 2, 0, 9, 1100), 0u);
  KtNat32 id = 0;
  ASSERT_EQ(KiScreenBufferPlaneGetNextId(buffer_, &id), 0u);
  EXPECT_EQ(id, 1u);
  ASSERT_EQ(KiScreenBufferPlaneCreate(buffer_, 0, id, d), 0u);
  EXPECT_EQ(KiScreenBufferPlaneCreate(buffer_, 0, id, d), KI_STATUS_BAD_ARGUMENT) << "the id is taken";

  // Ten consecutive numbers, so a value read back tells which pixel it came from: values(100) is
  // 100 to 109.
  auto values = [](KtFloat from) {
    std::vector<KtFloat> v(10);
    std::iota(v.begin(), v.end(), from);
    return v;
  };
  std::vector<KtFloat> got(10, -1.0f);
  // Row 1 first: its records lie past everything written, and go there.
  ASSERT_EQ(KiScreenBufferPlaneSetSpan(buffer_, region, id, d, 1, 0, 9, values(100).data()), 0u);
  ASSERT_EQ(KiScreenBufferPlaneGetSpan(buffer_, region, id, d, 1, 0, 9, got.data()), 0u);
  EXPECT_EQ(got, values(100));
  ASSERT_EQ(KiScreenBufferPlaneGetSpan(buffer_, region, id, d, 0, 0, 9, got.data()), 0u);
  EXPECT_EQ(got, std::vector<KtFloat>(10, 0.0f)) << "the gap reads as zeros";
  // Swapped ends name the same pixels and do not mirror the data: the first value still belongs to
  // x = 0, as the read below shows.
  ASSERT_EQ(KiScreenBufferPlaneSetSpan(buffer_, region, id, d, 0, 9, 0, values(0).data()), 0u) << "ends swapped";
  ASSERT_EQ(KiScreenBufferPlaneGetSpan(buffer_, region, id, d, 0, 0, 9, got.data()), 0u);
  EXPECT_EQ(got, values(0));
  // Pixel 3 of row 1 is record 10 + 3 = 13, which holds 103. Two values are delivered, to the
  // front of got.
  ASSERT_EQ(KiScreenBufferPlaneGetSpan(buffer_, region, id, d, 1, 3, 4, got.data()), 0u);
  EXPECT_EQ(got[0], 103.0f);
  EXPECT_EQ(got[1], 104.0f);
  EXPECT_EQ(KiScreenBufferPlaneGetSpan(buffer_, region, id, d, 2, 0, 9, got.data()), KI_STATUS_FAIL)
      << "nothing written at index 1100";
  EXPECT_EQ(KiScreenBufferPlaneGetSpan(buffer_, region, id, d, 3, 0, 9, got.data()), KI_STATUS_FAIL) << "no span";
  KtScreenBufferRegion far = KiScreenBufferRegionCreate();
  // Index 0x7FFFFFF0 at 4 bytes a record is an offset of almost 8 GiB, which a 32-bit offset
  // cannot hold.
  ASSERT_EQ(KiScreenBufferRegionAddSpan(far, 0, 0, 9, 0x7FFFFFF0), 0u);
  const uint64_t before = PlaneMemory();
  EXPECT_EQ(KiScreenBufferPlaneSetSpan(buffer_, far, id, d, 0, 0, 9, values(0).data()), KI_STATUS_BAD_ARGUMENT)
      << "records past 4 GiB";
  EXPECT_EQ(PlaneMemory(), before) << "and no page taken for them";
  KiScreenBufferRegionDestroy(far);

  // A span the region lacks is appended after the last written record (index 20).
  ASSERT_EQ(KiScreenBufferPlaneSetSpan(buffer_, region, id, d, 7, 0, 9, values(200).data()), 0u);
  // Row 7 has no span to look the records up by, so a second region that points at index 20 reads
  // them back.
  KtScreenBufferRegion later = KiScreenBufferRegionCreate();
  ASSERT_EQ(KiScreenBufferRegionAddSpan(later, 0, 0, 9, 20), 0u);
  ASSERT_EQ(KiScreenBufferPlaneGetSpan(buffer_, later, id, d, 0, 0, 9, got.data()), 0u);
  EXPECT_EQ(got, values(200));

  // Pages cross: 1100 floats start past the first page.
  ASSERT_EQ(KiScreenBufferPlaneSetSpan(buffer_, region, id, d, 2, 0, 9, values(300).data()), 0u);
  ASSERT_EQ(KiScreenBufferPlaneGetSpan(buffer_, region, id, d, 2, 0, 9, got.data()), 0u);
  EXPECT_EQ(got, values(300));
  // Record 1100 starts at byte 4400, past 4096, so the plane holds two pages at this point.
  const uint64_t held = PlaneMemory();
  ASSERT_EQ(KiScreenBufferPlaneDeallocateData(buffer_, 0, id), 0u);
  EXPECT_EQ(held - PlaneMemory(), 2u * 4096) << "two pages";
  EXPECT_EQ(KiScreenBufferPlaneGetSpan(buffer_, region, id, d, 0, 0, 9, got.data()), KI_STATUS_FAIL) << "freed";
  // The plane outlives its data: the same id takes storage again, starting with one page, which
  // leaves the total one page below what was held.
  ASSERT_EQ(KiScreenBufferPlaneAllocateData(buffer_, 0, id), 0u);
  EXPECT_EQ(held - PlaneMemory(), 4096u);
  ASSERT_EQ(KiScreenBufferPlaneDestroy(buffer_, 0, id), 0u);
  // Zero also shows that the charge for the plane itself went with it, not just its pages.
  EXPECT_EQ(PlaneMemory(), 0u);
  EXPECT_EQ(KiScreenBufferPlaneDestroy(buffer_, 0, id), KI_STATUS_FAIL);
  KiScreenBufferRegionDestroy(region);
  KiScreenBufferRegionDestroy(later);
}

}  // namespace
