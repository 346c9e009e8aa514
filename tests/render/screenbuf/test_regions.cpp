// Regions: additions where the newest span wins, lookups, cursors clipped
// to the current sub-image, enquiries, the 16-bit row links, and the set
// operations against a pixel-set model over random span sets.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "ki/screen_buffer_region.h"
#include "screenbuf_fixture.h"

namespace {

// Both ends belong to the span, and data is the index of its leftmost pixel, so pixel x of a
// sorted span has index data + (x - x0). Equality includes the index: a comparison of span lists
// therefore checks where the records lie as well as which pixels are covered.
struct Span {
  KtInt32 row, x0, x1, data;
  bool operator==(const Span &o) const { return std::tie(row, x0, x1, data) == std::tie(o.row, o.x0, o.x1, o.data); }
};
// Lets a failed comparison print spans as, for example, {0: 3..5 #50} instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const Span &s) {
  return os << "{" << s.row << ": " << s.x0 << ".." << s.x1 << " #" << s.data << "}";
}

// Every span a cursor delivers, in walking order.
std::vector<Span> Walk(KtScreenBufferRegion r) {
  KtInt32 cursor = 0;
  EXPECT_EQ(KiScreenBufferRegionAccessBegin(r, &cursor), 0u);
  std::vector<Span> out;
  // An answer that is not a span ends the loop, so an unexpected result fails one check and cannot
  // keep the walk running.
  for (;;) {
    Span s{};
    KtEnum result = 0;
    EXPECT_EQ(KiScreenBufferRegionSpanAccessNext(r, cursor, &s.row, &s.x0, &s.x1, &s.data, &result), 0u);
    if (result != KI_SCREEN_BUFFER_ACCESS_SPAN) {
      EXPECT_EQ(result, KI_SCREEN_BUFFER_ACCESS_END);
      break;
    }
    out.push_back(s);
  }
  // A region has ten cursors. Without giving this one back, repeated walks of one region would run
  // out of them.
  EXPECT_EQ(KiScreenBufferRegionAccessEnd(r, cursor), 0u);
  return out;
}

class RegionTest : public screenbuf_test::BufferTest {
 protected:
  // The regions go first, while what the base fixture set up is still there.
  void TearDown() override {
    for (KtScreenBufferRegion r : made_) KiScreenBufferRegionDestroy(r);
    BufferTest::TearDown();
  }
  // Spans are added in the order given, so later ones overwrite earlier ones. The region is noted
  // in made_ and destroyed at teardown; a test that destroys one itself must take it out of the
  // list.
  KtScreenBufferRegion Make(const std::vector<Span> &spans) {
    KtScreenBufferRegion r = KiScreenBufferRegionCreate();
    EXPECT_NE(r, nullptr);
    made_.push_back(r);
    for (const Span &s : spans) EXPECT_EQ(KiScreenBufferRegionAddSpan(r, s.row, s.x0, s.x1, s.data), 0u);
    return r;
  }
  // Regions of two span sets, a copy, union, intersection and difference
  // against the pixel sets (below).
  void AgreeWithTheModel(const std::vector<Span> &sa, const std::vector<Span> &sb);
  std::vector<KtScreenBufferRegion> made_;
};

TEST_F(RegionTest, TheNewestSpanWinsAndTrimmedSpansKeepTheirIndices) {
  struct Case {
    const char *what;
    std::vector<Span> added, stored;
  };
  // A span cut on its left moves its index along with its start. In the split case 0..9 at 100
  // loses 3..5, and the right part starts at 6 with index 100 + 6 = 106. With the start
  // overlapped, 4..9 at 20 becomes 7..9 at 23.
  const Case cases[] = {
      {"ends swapped", {{10, 5, 2, 7}}, {{10, 2, 5, 7}}},
      {"split", {{0, 0, 9, 100}, {0, 3, 5, 50}}, {{0, 0, 2, 100}, {0, 3, 5, 50}, {0, 6, 9, 106}}},
      {"covering", {{0, 0, 3, 1}, {0, 5, 7, 2}, {0, 0, 9, 3}}, {{0, 0, 9, 3}}},
      {"overlapping the end", {{0, 0, 3, 1}, {0, 2, 6, 9}}, {{0, 0, 1, 1}, {0, 2, 6, 9}}},
      {"overlapping the start", {{0, 4, 9, 20}, {0, 2, 6, 9}}, {{0, 2, 6, 9}, {0, 7, 9, 23}}},
      {"between and before", {{0, 10, 12, 0}, {0, 0, 2, 1}, {0, 5, 6, 2}, {0, 20, 21, 3}},
       {{0, 0, 2, 1}, {0, 5, 6, 2}, {0, 10, 12, 0}, {0, 20, 21, 3}}},
      {"rows before the table and far after", {{10, 0, 1, 0}, {3, 4, 5, 1}, {-40, 0, 0, 2}, {300, 1, 1, 3}},
       {{-40, 0, 0, 2}, {3, 4, 5, 1}, {10, 0, 1, 0}, {300, 1, 1, 3}}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(Walk(Make(k.added)), k.stored);
  }
}

TEST_F(RegionTest, LookupsFindContainingAndOverlappingSpans) {
  KtScreenBufferRegion r = Make({{4, 0, 9, 30}, {4, 20, 25, 0}});
  // Two different questions are asked of the same pixels. Containing needs the whole query inside
  // a stored span, while the data lookup is content with an overlap and counts from the query's
  // left end: 8..12 gives 30 + 8 = 38, and 18..21 starts two pixels before the span at 20, giving
  // 0 - 2 = -2.
  struct Case {
    KtInt32 row, x0, x1;
    KtInt32 contains;
    KtStatus data_status;
    KtInt32 data;
  };
  const Case cases[] = {
      {4, 2, 4, 1, 0, 32},  {4, 8, 12, 0, 0, 38}, {4, 12, 8, 0, 0, 38},  // either order
      {4, 10, 19, 0, 2, 0}, {5, 2, 4, 0, 2, 0},  {4, 18, 21, 0, 0, -2},  // starts before a span, ends in it
      {4, 25, 25, 1, 0, 5}, {4, 26, 40, 0, 2, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(::testing::Message() << k.row << ": " << k.x0 << ".." << k.x1);
    EXPECT_EQ(KiScreenBufferRegionContainsSpan(r, k.row, k.x0, k.x1), k.contains);
    KtInt32 d = 12345;
    EXPECT_EQ(KiScreenBufferRegionGetSpanData(r, k.row, k.x0, k.x1, &d), k.data_status);
    if (!k.data_status) {
      EXPECT_EQ(d, k.data);
    }
  }
  KtInt32 start = 0, end = 0;
  // The pixel calls take x before the row, the other way round from the span calls: this asks for
  // x 22 in row 4.
  EXPECT_EQ(KiScreenBufferRegionGetSpanByPixel(r, 22, 4, &start, &end), 0u);
  EXPECT_EQ(std::make_pair(start, end), std::make_pair(20, 25));
  EXPECT_EQ(KiScreenBufferRegionGetSpanByPixel(r, 15, 4, &start, &end), KI_STATUS_FAIL);
  EXPECT_EQ(KiScreenBufferRegionContainsPixel(r, 9, 4), 1);
  EXPECT_EQ(KiScreenBufferRegionContainsPixel(r, 10, 4), 0);
}

TEST_F(RegionTest, CursorsAreTenAndClipToTheCurrentSubImage) {
  KtScreenBufferRegion r = Make({{2, 0, 30, 7}, {8, 12, 14, 1}, {3, 25, 30, 2}, {5, 15, 22, 40}});
  KtInt32 cursors[10];
  // The cursors are left open together, since the limit is on those open at one time.
  for (KtInt32 &c : cursors) ASSERT_EQ(KiScreenBufferRegionAccessBegin(r, &c), 0u);
  KtInt32 eleventh = 99;
  EXPECT_EQ(KiScreenBufferRegionAccessBegin(r, &eleventh), KI_STATUS_FAIL);
  // The refused call overwrites the 99 with 0, which is not a cursor: ending cursor 0 is refused
  // below.
  EXPECT_EQ(eleventh, 0);
  EXPECT_EQ(KiScreenBufferRegionAccessEnd(r, 11), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiScreenBufferRegionAccessEnd(r, 0), KI_STATUS_BAD_ARGUMENT);
  KtEnum result;
  EXPECT_EQ(KiScreenBufferRegionSpanAccessNext(r, 11, nullptr, nullptr, nullptr, nullptr, &result),
            KI_STATUS_BAD_ARGUMENT);
  // The walk further down needs a free cursor on this same region.
  for (KtInt32 c : cursors) ASSERT_EQ(KiScreenBufferRegionAccessEnd(r, c), 0u);

  KtData pixels{};
  ASSERT_EQ(KiScreenBufferRegionEnquire(r, KI_SCREEN_BUFFER_REGION_PIXELS, &pixels), 0u);
  EXPECT_EQ(pixels.value.n32, 31u + 3 + 6 + 8) << "no current buffer: every pixel";

  Size(40, 10);
  ASSERT_EQ(KiScreenBufferAllocateData(buffer_, KI_SCREEN_BUFFER_RGB), 0u);
  // Columns 10 to 20 and rows 0 to 5. Row 8 is outside, row 3 starts at column 25 and drops out,
  // row 2 is cut at both ends and row 5 on the right.
  const KtNat32 sub[4] = {10, 20, 0, 5};
  ASSERT_EQ(KiScreenBufferSetSubImage(buffer_, sub), 0u);
  // Setting the sub-image alone is not enough; the walk clips to the buffer that is current.
  ASSERT_EQ(KiScreenBufferSet(buffer_), 0u);
  // A clipped span reports the index of the stored span's start, not of the first pixel delivered:
  // row 2 gives 7 although it now begins ten pixels further on.
  EXPECT_EQ(Walk(r), (std::vector<Span>{{2, 10, 20, 7}, {5, 15, 20, 40}})) << "own data index, also when cut";
  ASSERT_EQ(KiScreenBufferRegionEnquire(r, KI_SCREEN_BUFFER_REGION_PIXELS, &pixels), 0u);
  EXPECT_EQ(pixels.value.n32, 11u + 6);
  // Clipping ends here, so the bounds below cover the whole region: columns 0 to 30 and rows 2 to
  // 8.
  ASSERT_EQ(KiScreenBufferSet(nullptr), 0u);

  KtData v{};
  ASSERT_EQ(KiScreenBufferRegionEnquire(r, KI_SCREEN_BUFFER_REGION_BOUNDS, &v), 0u);
  ASSERT_EQ(v.type, KtNat32(KI_TYPE_NAT32_PTR));
  const auto *b = static_cast<const KtNat32 *>(v.value.ptr);
  EXPECT_EQ(std::vector<KtNat32>(b, b + 4), (std::vector<KtNat32>{0, 30, 2, 8}));
  ASSERT_EQ(KiScreenBufferRegionEnquire(r, KI_SCREEN_BUFFER_REGION_KIND, &v), 0u);
  EXPECT_EQ(v.value.n32, KI_SCREEN_BUFFER_ACCESS_SPAN);
  EXPECT_EQ(KiScreenBufferRegionEnquire(r, 0x450009u, &v), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(RegionTest, RowsOver65535ApartAreRefusedInsteadOfWrappingTheirLinks) {
  KtScreenBufferRegion r = Make({{0, 0, 0, 0}});
  // A 16-bit distance ends at 65535, and 65536 would be stored as 0, linking the row to itself.
  EXPECT_EQ(KiScreenBufferRegionAddSpan(r, 65536, 0, 0, 1), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiScreenBufferRegionAddSpan(r, -65536, 0, 0, 1), KI_STATUS_BAD_ARGUMENT);
  ASSERT_EQ(KiScreenBufferRegionAddSpan(r, 65535, 1, 1, 2), 0u);
  // The limit applies to neighbouring rows and not to the region's whole height: 131070 - 65535 is
  // again 65535.
  ASSERT_EQ(KiScreenBufferRegionAddSpan(r, 131070, 2, 2, 3), 0u) << "in reach of the row before it";
  // The new row splits one link of 65535 into two, 4465 and 61070, and both must be rewritten for
  // the walk to stay in order.
  ASSERT_EQ(KiScreenBufferRegionAddSpan(r, 70000, 3, 3, 4), 0u) << "between two linked rows";
  EXPECT_EQ(Walk(r), (std::vector<Span>{{0, 0, 0, 0}, {65535, 1, 1, 2}, {70000, 3, 3, 4}, {131070, 2, 2, 3}}));

  // At the ends of the Int32 rows the table stops; nothing wraps.
  KtScreenBufferRegion edge = Make({});
  EXPECT_EQ(KiScreenBufferRegionAddSpan(edge, INT32_MAX, 0, 0, 0), KI_STATUS_BAD_ARGUMENT);
  ASSERT_EQ(KiScreenBufferRegionAddSpan(edge, INT32_MIN + 30, 0, 0, 0), 0u);
  // The second row lies 30 before the first, at the lowest value there is, so room made in front
  // of it has to stop there instead of running below INT32_MIN.
  ASSERT_EQ(KiScreenBufferRegionAddSpan(edge, INT32_MIN, 1, 1, 1), 0u);
  EXPECT_EQ(Walk(edge), (std::vector<Span>{{INT32_MIN, 1, 1, 1}, {INT32_MIN + 30, 0, 0, 0}}));
}

// ---- set operations against a model ----

using Pixels = std::map<std::pair<KtInt32, KtInt32>, KtInt32>;  // (row, x) -> data index

// Later spans overwrite the entries of earlier ones, which is the newest-wins rule in its simplest
// form. Swapped ends are sorted first: {0, 5, 2, 7} gives x = 2 index 7 and x = 5 index 10.
Pixels Model(const std::vector<Span> &spans) {
  Pixels p;
  for (const Span &s : spans)
    for (KtInt32 x = std::min(s.x0, s.x1); x <= std::max(s.x0, s.x1); ++x)
      p[{s.row, x}] = s.data + (x - std::min(s.x0, s.x1));
  return p;
}
Pixels Stored(KtScreenBufferRegion r) {
  std::vector<Span> spans = Walk(r);
  Pixels p;
  for (size_t i = 0; i < spans.size(); ++i) {
    const Span &s = spans[i];
    EXPECT_LE(s.x0, s.x1);
    if (i) {
      // The map would hide an overlap by overwriting the entry, so neighbours in a row are
      // compared before they are expanded. Spans that merely touch, such as 0..4 and 5..9, pass.
      EXPECT_TRUE(spans[i - 1].row < s.row || spans[i - 1].x1 < s.x0) << "sorted and disjoint";
    }
    for (KtInt32 x = s.x0; x <= s.x1; ++x) p[{s.row, x}] = s.data + (x - s.x0);
  }
  return p;
}
// Drops the data indices, for results where just the covered pixels are compared.
std::set<std::pair<KtInt32, KtInt32>> Keys(const Pixels &p) {
  std::set<std::pair<KtInt32, KtInt32>> k;
  for (auto &[at, d] : p) k.insert(at);
  return k;
}

// Must be called from a test that looks at HasFatalFailure before going on, because a failed
// ASSERT leaves this function and not the test.
void RegionTest::AgreeWithTheModel(const std::vector<Span> &sa, const std::vector<Span> &sb) {
  const Pixels ma = Model(sa), mb = Model(sb);
  KtScreenBufferRegion ra = Make(sa), rb = Make(sb);
  ASSERT_EQ(Stored(ra), ma);
  for (auto &[at, d] : ma) ASSERT_EQ(KiScreenBufferRegionContainsPixel(ra, at.second, at.first), 1);
  KtScreenBufferRegion copy = KiScreenBufferRegionCopy(ra);
  made_.push_back(copy);
  ASSERT_EQ(Stored(copy), ma);

  // The difference is symmetric: it keeps the pixels that lie in exactly one of the regions. For
  // 0..9 and 5..14 that is 0..4 and 10..14, which is why b's own pixels go into either as well.
  std::set<std::pair<KtInt32, KtInt32>> both, either;
  for (auto &k : Keys(ma)) (mb.count(k) ? both : either).insert(k);
  for (auto &k : Keys(mb))
    if (!ma.count(k)) either.insert(k);

  // The operations write their result into the first region, so each gets its own copy of ra.
  KtScreenBufferRegion u = KiScreenBufferRegionCopy(ra), i = KiScreenBufferRegionCopy(ra),
                       d = KiScreenBufferRegionCopy(ra);
  made_.insert(made_.end(), {u, i, d});
  ASSERT_EQ(KiScreenBufferRegionUnion(u, rb), 0u);
  ASSERT_EQ(KiScreenBufferRegionIntersection(i, rb), 0u);
  ASSERT_EQ(KiScreenBufferRegionDifference(d, rb), 0u);
  std::set<std::pair<KtInt32, KtInt32>> all = Keys(ma);
  for (auto &k : Keys(mb)) all.insert(k);
  const Pixels united = Stored(u);
  ASSERT_EQ(Keys(united), all);
  // Indices are checked just for pixels that a alone has; those shared with b or coming from b are
  // not pinned here.
  for (auto &[k, index] : ma)
    if (!mb.count(k)) {
      ASSERT_EQ(united.at(k), index) << "a's own pixels keep their indices";
    }
  ASSERT_EQ(Keys(Stored(i)), both);
  ASSERT_EQ(Keys(Stored(d)), either);
  ASSERT_EQ(Stored(rb), mb) << "b is unchanged";
  // Freed now so that a thousand trials do not pile up regions. These six are the last entries of
  // made_, and shortening the list keeps TearDown from destroying them again. If an ASSERT leaves
  // earlier, they stay listed and TearDown frees them.
  for (KtScreenBufferRegion r : {u, i, d, copy, ra, rb}) KiScreenBufferRegionDestroy(r);
  made_.resize(made_.size() - 6);
}

TEST_F(RegionTest, SetOperationsAgreeWithAPixelSetModel) {
  // The pinned cases first.
  KtScreenBufferRegion a = Make({{0, 0, 9, 0}}), b = Make({{0, 0, 2, 0}, {0, 5, 7, 0}});
  ASSERT_EQ(KiScreenBufferRegionIntersection(a, b), 0u);
  // The second piece starts at pixel 5 of a's span but carries index 0, not 5: the intersection
  // does not pass a's indices on, and neither does the difference below.
  EXPECT_EQ(Walk(a), (std::vector<Span>{{0, 0, 2, 0}, {0, 5, 7, 0}})) << "no pairing by ordinal";
  a = Make({{0, 0, 9, 0}});
  ASSERT_EQ(KiScreenBufferRegionDifference(a, Make({{0, 0, 4, 0}})), 0u);
  EXPECT_EQ(Walk(a), (std::vector<Span>{{0, 5, 9, 0}}));
  a = Make({{0, 0, 9, 0}});
  ASSERT_EQ(KiScreenBufferRegionIntersection(a, Make({})), 0u);
  EXPECT_TRUE(Walk(a).empty());

  // The fixed seed repeats the same trials on each run with the same standard library, so the
  // traced trial number leads back to a failure.
  std::mt19937 random(59);
  // The ranges are narrow on purpose: 8 rows and columns 0 to 49 make up to 12 spans collide
  // often. A count of 0 brings in empty regions.
  std::uniform_int_distribution<int> row(-3, 4), x(0, 40), width(0, 9), count(0, 12), data(-50, 50);
  auto spans = [&] {
    std::vector<Span> s(count(random));
    for (Span &v : s) {
      const KtInt32 x0 = x(random);
      v = {row(random), x0, x0 + width(random), data(random)};
      if (random() & 1) std::swap(v.x0, v.x1);
    }
    return s;
  };
  for (int trial = 0; trial < 1000; ++trial) {
    SCOPED_TRACE(trial);
    const std::vector<Span> sa = spans(), sb = spans();
    AgreeWithTheModel(sa, sb);
    // Stops at the first trial that disagrees instead of reporting the ones after it too.
    if (HasFatalFailure()) return;
  }
}

TEST_F(RegionTest, LargeRegionsAddedOutOfOrderAgreeWithTheModel) {
  // Thousands of overlapping spans in random row order: records over many
  // pages, dropped ones reused, tables grown both ways, then copied and
  // combined into tables sized at once.
  std::mt19937 random(114);
  // 1500 spans over 401 rows come to three or four a row, with rows on both sides of zero so that
  // a table has to grow in both directions.
  std::uniform_int_distribution<int> row(-150, 250), x(0, 400), width(0, 20), data(-1000, 1000);
  auto spans = [&] {
    std::vector<Span> s(1500);
    for (Span &v : s) {
      const KtInt32 x0 = x(random);
      v = {row(random), x0, x0 + width(random), data(random)};
    }
    return s;
  };
  const std::vector<Span> sa = spans(), sb = spans();
  AgreeWithTheModel(sa, sb);
}

TEST_F(RegionTest, CopiesAndResultsNearTheLastRowAreNotRefused) {
  constexpr KtInt32 kEnd = INT32_MAX;
  // A new region refuses INT32_MAX as its first row, so these rows are near the end but leave some
  // room after them. A copy that demanded more room than the original had would fail here.
  const std::vector<Span> near_end = {{kEnd - 100, 0, 9, 5}, {kEnd - 30, 0, 0, 6}};
  KtScreenBufferRegion copy = KiScreenBufferRegionCopy(Make(near_end));
  ASSERT_NE(copy, nullptr);
  made_.push_back(copy);
  EXPECT_EQ(Walk(copy), near_end);
  // The result's first row lies 30 rows from the end, as a fresh region's may.
  KtScreenBufferRegion a = Make(near_end);
  // The two regions cover the same pixels in the row at kEnd - 100, so that row vanishes and the
  // result begins at kEnd - 30. Its index comes back as 0, not the 6 it was added with.
  ASSERT_EQ(KiScreenBufferRegionDifference(a, Make({{kEnd - 100, 0, 9, 0}})), 0u);
  EXPECT_EQ(Walk(a), (std::vector<Span>{{kEnd - 30, 0, 0, 0}}));
  // The result must still take additions, here within one row of the last.
  ASSERT_EQ(KiScreenBufferRegionAddSpan(a, kEnd - 1, 3, 3, 1), 0u);
  EXPECT_EQ(Walk(a), (std::vector<Span>{{kEnd - 30, 0, 0, 0}, {kEnd - 1, 3, 3, 1}}));
}

}  // namespace
