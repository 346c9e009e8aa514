// Screen buffers against plain loops on the same work in one run, printing
// ratios: an RGB float scan-line write against memcpy of the same bytes;
// an accumulating write (stored += weight x incoming) against that loop;
// region union and intersection of 10^3, 10^4 and 10^5 spans against
// sorted interval lists merged per row (the x1, x10, x100 scales show
// whether the time per span holds).
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "bench_support.h"
#include "ki/screen_buffer.h"
#include "ki/screen_buffer_region.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

// Writes wrap with y % kRows, so a run may write more rows than the buffer holds and comes back to
// row 0.
constexpr KtNat32 kWidth = 1024, kRows = 256;

// The data both sides of the two write benchmarks share: one source row sent to every y, the
// engine's buffer, and target as the plain loops' own picture of the same size.
struct Scans {
  explicit Scans(int scale) {
    buffer = KiScreenBufferCreate();
    KtNat32 size[2] = {kWidth, kRows};
    KtData cell{};
    cell.type = KI_TYPE_NAT32_PTR;
    cell.value.ptr = size;
    // The chain stops at the first failure, so a null buffer gets no further calls. The size goes
    // in before the allocation that depends on it.
    ok = buffer && !KiScreenBufferSetControl(buffer, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell) &&
         !KiScreenBufferAllocateData(buffer, KI_SCREEN_BUFFER_RGB);
    // The + 1 keeps at least one row however small the scale. Scale 10 gives 256 * 10 / 10 + 1 =
    // 257 rows, the last of which lands on row 0 again.
    rows = kRows * KtNat32(scale) / 10 + 1;
    source.resize(size_t(kWidth) * 3);
    // A repeating ramp from 0 to 96/97, so the values vary but stay below 1.
    for (size_t i = 0; i < source.size(); ++i) source[i] = KtFloat(i % 97) / 97.0f;
    target.resize(size_t(kWidth) * 3 * kRows);
    // Bytes of float RGB written in one iteration: 257 rows of 1024 pixels make 3,158,016.
    work = double(rows) * kWidth * 3 * sizeof(KtFloat);
  }
  ~Scans() {
    if (buffer) KiScreenBufferDestroy(buffer);
  }
  // The mode stays with the buffer after the call, so each engine benchmark sets the one it needs
  // before its timed loop.
  void Accumulate(bool on) {
    KtData v{};
    v.type = KI_TYPE_BOOLEAN;
    v.value.boolean = on ? KI_TRUE : KI_FALSE;
    KiScreenBufferSetControl(buffer, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE, &v);
  }
  KtScreenBuffer buffer = nullptr;
  bool ok = false;
  KtNat32 rows = 0;
  std::vector<KtFloat> source, target;
  double work = 0;
};

void VelumWrite(benchmark::State &state, Scans &s) {
  if (!s.ok) return state.SkipWithError("no buffer");
  s.Accumulate(false);
  for (auto _ : state)
    for (KtNat32 y = 0; y < s.rows; ++y) KiScreenBufferSetScanRGBFloat(s.buffer, y % kRows, s.source.data());
}
void MemcpyWrite(benchmark::State &state, Scans &s) {
  const size_t bytes = s.source.size() * sizeof(KtFloat);
  for (auto _ : state) {
    for (KtNat32 y = 0; y < s.rows; ++y) std::memcpy(&s.target[(y % kRows) * s.source.size()], s.source.data(), bytes);
    // Makes the compiler treat the stores as seen, so it can't drop copies that nothing reads.
    benchmark::ClobberMemory();
  }
}
void VelumAccumulate(benchmark::State &state, Scans &s) {
  if (!s.ok) return state.SkipWithError("no buffer");
  s.Accumulate(true);
  for (auto _ : state)
    for (KtNat32 y = 0; y < s.rows; ++y) KiScreenBufferSetScanRGBFloat(s.buffer, y % kRows, s.source.data());
  // Leaves the buffer overwriting again for whoever uses it next.
  s.Accumulate(false);
}
void LoopAccumulate(benchmark::State &state, Scans &s) {
  const KtFloat w = 0.5f;  // the buffer's default weight
  // Hoisted so that the compiler vectorises the loop, as it does the engine's.
  const KtFloat *v = s.source.data();
  const size_t n = s.source.size();
  for (auto _ : state) {
    for (KtNat32 y = 0; y < s.rows; ++y) {
      KtFloat *d = &s.target[(y % kRows) * n];
      for (size_t i = 0; i < n; ++i) d[i] += w * v[i];
    }
    benchmark::ClobberMemory();
  }
}

// ---- regions ----

using Interval = std::pair<KtInt32, KtInt32>;
using Rows = std::vector<std::vector<Interval>>;  // per row, sorted and disjoint

// Two independent sets of spans, each held both as interval lists and as an engine region, so both
// sides combine the same input. Scale 1 gives 1000 spans a set, in 100 rows of 10.
struct Spans {
  explicit Spans(int scale) {
    const KtInt32 n = 1000 * scale, per_row = 10;
    // Seeded by the scale, so a given scale gets the same spans in every run.
    std::mt19937 random{KtNat32(scale)};
    for (Rows *r : {&ra, &rb}) {
      r->assign(size_t(n / per_row), {});
      for (auto &row : *r)
        for (KtInt32 k = 0; k < per_row; ++k) {
          // Each span keeps to its own 20-wide slot: it starts at offset 0 to 9 and ends at 18 at
          // most. Spans of one row are therefore sorted and never touch, which Unite and Intersect
          // rely on. Both ends are inclusive, so equal ends mean one pixel.
          const KtInt32 x0 = k * 20 + KtInt32(random() % 10);
          row.push_back({x0, x0 + KtInt32(random() % 10)});
        }
    }
    a = Make(ra);
    b = Make(rb);
    ok = a && b;
    work = double(n);  // spans of b combined into a
  }
  ~Spans() {
    KiScreenBufferRegionDestroy(a);
    KiScreenBufferRegionDestroy(b);
  }
  // Returns null if the region can't be created; otherwise the caller owns it.
  static KtScreenBufferRegion Make(const Rows &rows) {
    KtScreenBufferRegion r = KiScreenBufferRegionCreate();
    for (size_t y = 0; r && y < rows.size(); ++y)
      for (const Interval &s : rows[y]) KiScreenBufferRegionAddSpan(r, KtInt32(y), s.first, s.second, 0);
    return r;
  }
  Rows ra, rb;
  KtScreenBufferRegion a = nullptr, b = nullptr;
  bool ok = false;
  double work = 0;
};

template <KtStatus (*Op)(KtScreenBufferRegion, KtScreenBufferRegion) noexcept>
void VelumRegions(benchmark::State &state, Spans &s) {
  if (!s.ok) return state.SkipWithError("no regions");
  for (auto _ : state) {
    // Op gets a fresh copy in each iteration, so s.a stays as built. The copy and its destruction
    // are timed; ListRegions likewise copies its rows inside the loop.
    KtScreenBufferRegion r = KiScreenBufferRegionCopy(s.a);
    Op(r, s.b);
    KiScreenBufferRegionDestroy(r);
  }
}

// Merges two sorted lists by always taking the interval that starts first, a's on a tie.
void Unite(const std::vector<Interval> &a, const std::vector<Interval> &b, std::vector<Interval> &out) {
  out.clear();
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    const Interval next = j >= b.size() || (i < a.size() && a[i].first <= b[j].first) ? a[i++] : b[j++];
    // Ends are inclusive, so the + 1 joins neighbours too: {0, 3} and {4, 6} become {0, 6}. The
    // max keeps the longer end when one interval lies inside the other, as {2, 4} in {0, 9}.
    if (!out.empty() && next.first <= out.back().second + 1) out.back().second = std::max(out.back().second, next.second);
    else out.push_back(next);
  }
}
// Walks both lists together and drops whichever interval ends first, as the other may still meet
// the next one. {0, 5} and {3, 9} give {3, 5}, then a moves on.
void Intersect(const std::vector<Interval> &a, const std::vector<Interval> &b, std::vector<Interval> &out) {
  out.clear();
  for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    const KtInt32 lo = std::max(a[i].first, b[j].first), hi = std::min(a[i].second, b[j].second);
    if (lo <= hi) out.push_back({lo, hi});
    (a[i].second < b[j].second ? i : j)++;
  }
}
template <void (*Op)(const std::vector<Interval> &, const std::vector<Interval> &, std::vector<Interval> &)>
void ListRegions(benchmark::State &state, Spans &s) {
  for (auto _ : state) {
    Rows copy = s.ra, result(s.ra.size());
    for (size_t y = 0; y < copy.size(); ++y) Op(copy[y], s.rb[y], result[y]);
    benchmark::DoNotOptimize(result.data());
  }
}

}  // namespace

int main(int argc, char **argv) {
  // Declared first and local to main, so the engine outlives the Run call at the end.
  velum_bench::Engine engine(KI_MODULE_SCREEN_BUFFER);
  if (!engine.ok()) return 1;
  const Measure write{"render.screenbuf.scan_write_rgb_float_vs_memcpy", Unit::kBytes, "row", ">= 0.83"};
  const Measure accumulate{"render.screenbuf.scan_accumulate_vs_loop", Unit::kBytes, "row", ">= 0.67"};
  const Measure unite{"render.screenbuf.region_union_vs_interval_lists", Unit::kItems, "span", "flat across scales"};
  const Measure intersect{"render.screenbuf.region_intersection_vs_interval_lists", Unit::kItems, "span",
                          "flat across scales"};
  Compare(write, MakeData<Scans>(10), 10, VelumWrite, MemcpyWrite);
  Compare(accumulate, MakeData<Scans>(10), 10, VelumAccumulate, LoopAccumulate);
  for (int scale : velum_bench::kScales) {
    Compare(unite, MakeData<Spans>(scale), scale, VelumRegions<KiScreenBufferRegionUnion>,
            ListRegions<Unite>);
    Compare(intersect, MakeData<Spans>(scale), scale, VelumRegions<KiScreenBufferRegionIntersection>,
            ListRegions<Intersect>);
  }
  return velum_bench::Run(argc, argv, "screen buffers");
}
