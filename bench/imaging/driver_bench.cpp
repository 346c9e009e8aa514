// The driver model's scan-line conversion against hand loops doing the
// same work:
//   a 4096-pixel RGB float row through KiDriverScanRGBFloat on a driver
//     that has only scan RGB nat8 (emulated: floats to bytes) against a
//     loop converting the same floats into a byte row handed to the same
//     counting function (at most 1.3 times slower: ratio >= 0.77);
//   the same with the driver's gamma applied (module control
//     KI_CONTROL_DRIVER_SCAN_GAMMA) against the loop with powf per value
//     (at most 1.3 times slower: ratio >= 0.77).
// Times are per pixel.
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "ki/image.h"
#include "system/kit/cells.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr KtNat32 kWidth = 4096;
constexpr float kGamma = 2.2f;

KtNat32 g_bytes = 0;  // what the counting driver received

__attribute__((noinline)) KtStatus CountRow(KtNat32, const KtNat8 *pixels) {
  g_bytes += pixels[0] + pixels[3 * kWidth - 1];
  return 0;
}

KtStatus CountGet(KtNat32 control, KtData *cell) {
  if (control == KI_CONTROL_DRIVER_CAPABILITY) *cell = kv_cell_word(KI_TYPE_BITFIELD, KI_DRIVER_CAPABILITY_GAMMA);
  else if (control == KI_CONTROL_DRIVER_GAMMA) *cell = kv_cell_float(kGamma);
  else return KI_STATUS_DRIVER_NO_ANSWER;
  return 0;
}
KtStatus CountSet(KtNat32, KtData *) { return 0; }
KtStatus CountCallBack(KtNat32 set, KtNat32 op, KtFunc *f) {
  if (!set) *f = op == KI_DRIVER_OP_SCAN_RGB_NAT8 ? reinterpret_cast<KtFunc>(&CountRow) : nullptr;
  return 0;
}
KtStatus CountEntry(KtNat32 query, KtData *answer) {
  switch (query) {
    case KI_QUERY_NAME: *answer = kv_cell_string("benchcnt"); return 0;
    case KI_QUERY_CONTROL_GET: *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&CountGet)); return 0;
    case KI_QUERY_CONTROL_SET: *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&CountSet)); return 0;
    case KI_QUERY_CALL_BACK: *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&CountCallBack)); return 0;
    default: return KI_STATUS_FAIL;
  }
}

struct Row {
  explicit Row(int) : pixels(size_t{kWidth} * 3), bytes(size_t{kWidth} * 3) {
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = float(i % 1000) * 0.001f;
    driver = KiDriverCreate(CountEntry);
    ok = driver && KiDriverSet(driver) == 0;
    if (ok) KiDriverImageBegin(nullptr, 0, kWidth - 1, 0, 0);  // its own begin is the null driver's: 258
    work = double(kWidth);
  }
  ~Row() {
    if (driver) KiDriverDestroy(driver);
  }
  std::vector<KtFloat> pixels;
  std::vector<KtNat8> bytes;
  KtDriver driver = nullptr;
  bool ok = false;
  double work;
};

void ScanGamma(bool on) {
  KtData cell = kv_cell_boolean(on ? KI_TRUE : KI_FALSE);
  KiControlSet(KI_CONTROL_DRIVER_SCAN_GAMMA, &cell);
}

void Velum(benchmark::State &state, Row &r, bool gamma) {
  if (!r.ok) return state.SkipWithError("the counting driver could not be made current");
  ScanGamma(gamma);
  for (auto _ : state) benchmark::DoNotOptimize(KiDriverScanRGBFloat(nullptr, 0, r.pixels.data()));
  ScanGamma(false);
}

KtNat8 Byte(float v) { return !(v > 0.0f) ? 0 : v >= 1.0f ? 255 : KtNat8(double(v) * 255.0 + 0.5); }

void Loop(benchmark::State &state, Row &r, bool gamma) {
  KtStatus (*volatile scan)(KtNat32, const KtNat8 *) = CountRow;
  const float inverse = 1.0f / kGamma;
  for (auto _ : state) {
    if (gamma)
      for (size_t i = 0; i < r.pixels.size(); ++i) r.bytes[i] = Byte(powf(r.pixels[i], inverse));
    else
      for (size_t i = 0; i < r.pixels.size(); ++i) r.bytes[i] = Byte(r.pixels[i]);
    benchmark::DoNotOptimize(scan(0, r.bytes.data()));
  }
}

void VelumPlain(benchmark::State &s, Row &r) { Velum(s, r, false); }
void VelumGamma(benchmark::State &s, Row &r) { Velum(s, r, true); }
void LoopPlain(benchmark::State &s, Row &r) { Loop(s, r, false); }
void LoopGamma(benchmark::State &s, Row &r) { Loop(s, r, true); }

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_DRIVER);
  if (!engine.ok()) return 1;
  const Measure plain{"imaging.scan_rgb_float.emulated_vs_loop", Unit::kItems, "pixel", ">= 0.77"};
  const Measure gamma{"imaging.scan_rgb_float.gamma_vs_powf_loop", Unit::kItems, "pixel", ">= 0.77"};
  auto row = MakeData<Row>(1);
  Compare(plain, row, 1, VelumPlain, LoopPlain);
  Compare(gamma, row, 1, VelumGamma, LoopGamma);
  return velum_bench::Run(argc, argv, "imaging");
}
